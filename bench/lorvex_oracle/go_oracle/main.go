// Command go_oracle reads every .go file under a folder with go/parser and
// prints, as JSON, the definitions and exports Go itself gives each file:
//
//	go_oracle ROOT > facts.json
//
// Definitions: every function and method declaration; every function
// literal not inside a declared function, with whether another such literal
// holds it; every type spec, with whether it is declared at package level.
// Exports: the capitalised package-level names (functions, types, vars,
// consts) and "Receiver.Method" for every capitalised method.
package main

import (
	"encoding/json"
	"go/ast"
	"go/parser"
	"go/token"
	"io/fs"
	"os"
	"path/filepath"
	"sort"
	"unicode"
	"unicode/utf8"
)

type definition struct {
	Name     string `json:"name"`
	Kind     string `json:"kind"` // function, method, literal, type, interface
	Line     int    `json:"line"`
	End      int    `json:"end"`
	Public   bool   `json:"public"`
	Receiver string `json:"receiver,omitempty"`
	TopLevel bool   `json:"top_level"`
	Nested   bool   `json:"nested"`
}

type file struct {
	Definitions []definition `json:"definitions"`
	Exports     []string     `json:"exports"`
	Error       string       `json:"error,omitempty"`
}

func exported(name string) bool {
	r, _ := utf8.DecodeRuneInString(name)
	return unicode.IsUpper(r)
}

func receiverName(e ast.Expr) string {
	for {
		switch t := e.(type) {
		case *ast.StarExpr:
			e = t.X
		case *ast.ParenExpr:
			e = t.X
		case *ast.IndexExpr:
			e = t.X
		case *ast.IndexListExpr:
			e = t.X
		case *ast.Ident:
			return t.Name
		default:
			return ""
		}
	}
}

func read(fset *token.FileSet, path string) file {
	out := file{Definitions: []definition{}, Exports: []string{}}
	f, err := parser.ParseFile(fset, path, nil, parser.SkipObjectResolution)
	if err != nil {
		out.Error = err.Error()
		if f == nil {
			return out
		}
	}
	line := func(p token.Pos) int { return fset.Position(p).Line }
	typeDef := func(s *ast.TypeSpec, top bool) definition {
		kind := "type"
		if _, ok := s.Type.(*ast.InterfaceType); ok {
			kind = "interface"
		}
		return definition{Name: s.Name.Name, Kind: kind, Line: line(s.Pos()), End: line(s.End()),
			Public: top && exported(s.Name.Name), TopLevel: top}
	}
	// Types declared inside function bodies and literals (not package level).
	inner := func(n ast.Node) {
		ast.Inspect(n, func(n ast.Node) bool {
			if s, ok := n.(*ast.TypeSpec); ok {
				out.Definitions = append(out.Definitions, typeDef(s, false))
			}
			return true
		})
	}
	for _, d := range f.Decls {
		switch d := d.(type) {
		case *ast.FuncDecl:
			def := definition{Name: d.Name.Name, Kind: "function", Line: line(d.Type.Func), End: line(d.End()),
				Public: exported(d.Name.Name), TopLevel: true}
			if d.Recv != nil && len(d.Recv.List) > 0 {
				def.Kind = "method"
				def.Receiver = receiverName(d.Recv.List[0].Type)
				if def.Public && def.Receiver != "" {
					out.Exports = append(out.Exports, def.Receiver+"."+def.Name)
				}
			} else if def.Public {
				out.Exports = append(out.Exports, def.Name)
			}
			out.Definitions = append(out.Definitions, def)
			if d.Body != nil {
				inner(d.Body)
			}
		case *ast.GenDecl:
			for _, s := range d.Specs {
				switch s := s.(type) {
				case *ast.TypeSpec:
					out.Definitions = append(out.Definitions, typeDef(s, true))
					if exported(s.Name.Name) {
						out.Exports = append(out.Exports, s.Name.Name)
					}
					inner(s.Type)
				case *ast.ValueSpec:
					for _, n := range s.Names {
						if exported(n.Name) {
							out.Exports = append(out.Exports, n.Name)
						}
					}
					// Function literals held at package level.
					var stack []*ast.FuncLit
					var visit func(n ast.Node) bool
					visit = func(n ast.Node) bool {
						if n == nil {
							return false
						}
						if fl, ok := n.(*ast.FuncLit); ok {
							out.Definitions = append(out.Definitions, definition{Name: "<anonymous>", Kind: "literal",
								Line: line(fl.Pos()), End: line(fl.End()), Nested: len(stack) > 0})
							stack = append(stack, fl)
							ast.Inspect(fl.Body, visit)
							stack = stack[:len(stack)-1]
							return false
						}
						if ts, ok := n.(*ast.TypeSpec); ok {
							out.Definitions = append(out.Definitions, typeDef(ts, false))
						}
						return true
					}
					for _, v := range s.Values {
						ast.Inspect(v, visit)
					}
				}
			}
		}
	}
	sort.Strings(out.Exports)
	return out
}

func main() {
	if len(os.Args) != 2 {
		os.Stderr.WriteString("usage: go_oracle ROOT\n")
		os.Exit(2)
	}
	root := os.Args[1]
	fset := token.NewFileSet()
	files := map[string]file{}
	err := filepath.WalkDir(root, func(path string, d fs.DirEntry, err error) error {
		if err != nil {
			return err
		}
		if d.IsDir() {
			if d.Name() == ".git" || d.Name() == ".lorvex" {
				return filepath.SkipDir
			}
			return nil
		}
		if filepath.Ext(path) != ".go" {
			return nil
		}
		rel, _ := filepath.Rel(root, path)
		files[filepath.ToSlash(rel)] = read(fset, path)
		return nil
	})
	if err != nil {
		os.Stderr.WriteString(err.Error() + "\n")
		os.Exit(1)
	}
	enc := json.NewEncoder(os.Stdout)
	enc.SetIndent("", " ")
	if err := enc.Encode(files); err != nil {
		os.Exit(1)
	}
}
