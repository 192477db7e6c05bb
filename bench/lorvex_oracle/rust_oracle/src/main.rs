//! Reads every .rs file under a folder with `syn` and prints, as JSON, the
//! definitions each file declares:
//!
//!     rust_oracle ROOT > facts.json
//!
//! Functions: every `fn` with a body, kind "method" in an impl or as a
//! trait's default method, `nested` when a function's body holds it. Types: structs,
//! enums, unions, traits and type aliases (kind "alias"). A definition's
//! first line is that of its visibility or first keyword (attributes and
//! doc comments not included), its last line that of its end.
//!
//! `public`: for a type, written `pub` (not `pub(...)`); for a function,
//! written `pub`, or a method of a trait or of a trait impl, and then only
//! when no enclosing module or trait lacks `pub`.

use proc_macro2::Span;
use std::fmt::Write as _;
use std::path::Path;
use syn::spanned::Spanned;
use syn::visit::{self, Visit};

struct Def {
    name: String,
    kind: &'static str,
    line: usize,
    end: usize,
    public: bool,
    nested: bool,
}

#[derive(Clone, Copy, PartialEq)]
enum Owner {
    Module(bool), // whether written `pub`
    Trait(bool),
    TraitImpl,
    Impl,
    Function,
}

struct Walker {
    defs: Vec<Def>,
    owners: Vec<Owner>,
}

fn is_pub(v: &syn::Visibility) -> bool {
    matches!(v, syn::Visibility::Public(_))
}

fn vis_span(v: &syn::Visibility) -> Option<Span> {
    match v {
        syn::Visibility::Inherited => None,
        other => Some(other.span()),
    }
}

fn sig_start(sig: &syn::Signature) -> Span {
    if let Some(t) = &sig.constness {
        return t.span;
    }
    if let Some(t) = &sig.asyncness {
        return t.span;
    }
    if let Some(t) = &sig.unsafety {
        return t.span;
    }
    if let Some(a) = &sig.abi {
        return a.extern_token.span;
    }
    sig.fn_token.span
}

impl Walker {
    fn nested(&self) -> bool {
        self.owners.contains(&Owner::Function)
    }

    fn function_public(&self, written_pub: bool) -> bool {
        let base = match self.owners.last() {
            Some(Owner::TraitImpl) | Some(Owner::Trait(_)) => true,
            _ => written_pub,
        };
        base && !self.owners.iter().any(|o| matches!(o, Owner::Module(false) | Owner::Trait(false)))
    }

    fn function(&mut self, name: &syn::Ident, kind: &'static str, start: Span, whole: Span, written_pub: bool) {
        let def = Def {
            name: name.to_string(),
            kind,
            line: start.start().line,
            end: whole.end().line,
            public: self.function_public(written_pub),
            nested: self.nested(),
        };
        self.defs.push(def);
    }

    fn ty(&mut self, name: &syn::Ident, kind: &'static str, vis: &syn::Visibility, keyword: Span, whole: Span) {
        let start = vis_span(vis).unwrap_or(keyword);
        let def = Def {
            name: name.to_string(),
            kind,
            line: start.start().line,
            end: whole.end().line,
            public: is_pub(vis),
            nested: self.nested(),
        };
        self.defs.push(def);
    }
}

impl<'ast> Visit<'ast> for Walker {
    fn visit_item_fn(&mut self, f: &'ast syn::ItemFn) {
        let start = vis_span(&f.vis).unwrap_or_else(|| sig_start(&f.sig));
        self.function(&f.sig.ident, "function", start, f.span(), is_pub(&f.vis));
        self.owners.push(Owner::Function);
        visit::visit_item_fn(self, f);
        self.owners.pop();
    }

    fn visit_impl_item_method(&mut self, f: &'ast syn::ImplItemMethod) {
        let start = vis_span(&f.vis)
            .or_else(|| f.defaultness.map(|d| d.span))
            .unwrap_or_else(|| sig_start(&f.sig));
        self.function(&f.sig.ident, "method", start, f.span(), is_pub(&f.vis));
        self.owners.push(Owner::Function);
        visit::visit_impl_item_method(self, f);
        self.owners.pop();
    }

    fn visit_trait_item_method(&mut self, f: &'ast syn::TraitItemMethod) {
        if f.default.is_some() {
            self.function(&f.sig.ident, "method", sig_start(&f.sig), f.span(), false);
        }
        self.owners.push(Owner::Function);
        visit::visit_trait_item_method(self, f);
        self.owners.pop();
    }

    fn visit_item_impl(&mut self, i: &'ast syn::ItemImpl) {
        self.owners.push(if i.trait_.is_some() { Owner::TraitImpl } else { Owner::Impl });
        visit::visit_item_impl(self, i);
        self.owners.pop();
    }

    fn visit_item_mod(&mut self, m: &'ast syn::ItemMod) {
        self.owners.push(Owner::Module(is_pub(&m.vis)));
        visit::visit_item_mod(self, m);
        self.owners.pop();
    }

    fn visit_item_trait(&mut self, t: &'ast syn::ItemTrait) {
        let keyword = t
            .unsafety
            .map(|u| u.span)
            .or_else(|| t.auto_token.map(|a| a.span))
            .unwrap_or(t.trait_token.span);
        self.ty(&t.ident, "trait", &t.vis, keyword, t.span());
        self.owners.push(Owner::Trait(is_pub(&t.vis)));
        visit::visit_item_trait(self, t);
        self.owners.pop();
    }

    fn visit_item_struct(&mut self, s: &'ast syn::ItemStruct) {
        self.ty(&s.ident, "struct", &s.vis, s.struct_token.span, s.span());
        visit::visit_item_struct(self, s);
    }

    fn visit_item_enum(&mut self, e: &'ast syn::ItemEnum) {
        self.ty(&e.ident, "enum", &e.vis, e.enum_token.span, e.span());
        visit::visit_item_enum(self, e);
    }

    fn visit_item_union(&mut self, u: &'ast syn::ItemUnion) {
        self.ty(&u.ident, "union", &u.vis, u.union_token.span, u.span());
        visit::visit_item_union(self, u);
    }

    fn visit_item_type(&mut self, t: &'ast syn::ItemType) {
        self.ty(&t.ident, "alias", &t.vis, t.type_token.span, t.span());
        visit::visit_item_type(self, t);
    }
}

fn json_string(out: &mut String, s: &str) {
    out.push('"');
    for c in s.chars() {
        match c {
            '"' => out.push_str("\\\""),
            '\\' => out.push_str("\\\\"),
            c if (c as u32) < 0x20 => {
                let _ = write!(out, "\\u{:04x}", c as u32);
            }
            c => out.push(c),
        }
    }
    out.push('"');
}

fn collect(dir: &Path, out: &mut Vec<std::path::PathBuf>) {
    let Ok(entries) = std::fs::read_dir(dir) else { return };
    let mut entries: Vec<_> = entries.flatten().collect();
    entries.sort_by_key(|e| e.file_name());
    for e in entries {
        let path = e.path();
        let Ok(kind) = e.file_type() else { continue };
        if kind.is_dir() {
            let name = e.file_name();
            if name != ".git" && name != ".lorvex" {
                collect(&path, out);
            }
        } else if kind.is_file() && path.extension().map_or(false, |x| x == "rs") {
            out.push(path);
        }
    }
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    if args.len() != 2 {
        eprintln!("usage: rust_oracle ROOT");
        std::process::exit(2);
    }
    let root = Path::new(&args[1]);
    let mut paths = Vec::new();
    collect(root, &mut paths);
    let mut out = String::from("{");
    for (i, path) in paths.iter().enumerate() {
        let rel = path.strip_prefix(root).unwrap().to_string_lossy().replace('\\', "/");
        if i > 0 {
            out.push(',');
        }
        out.push('\n');
        json_string(&mut out, &rel);
        out.push_str(": {\"exports\": [], \"definitions\": [");
        let mut error = None;
        match std::fs::read_to_string(path).map_err(|e| e.to_string()).and_then(|text| {
            syn::parse_file(&text).map_err(|e| format!("{}:{}: {}", e.span().start().line, e.span().start().column, e))
        }) {
            Ok(file) => {
                let mut w = Walker { defs: Vec::new(), owners: Vec::new() };
                w.visit_file(&file);
                for (j, d) in w.defs.iter().enumerate() {
                    if j > 0 {
                        out.push(',');
                    }
                    out.push_str("\n  {\"name\": ");
                    json_string(&mut out, &d.name);
                    let _ = write!(
                        out,
                        ", \"kind\": \"{}\", \"line\": {}, \"end\": {}, \"public\": {}, \"nested\": {}}}",
                        d.kind, d.line, d.end, d.public, d.nested
                    );
                }
            }
            Err(e) => error = Some(e),
        }
        out.push(']');
        if let Some(e) = error {
            out.push_str(", \"error\": ");
            json_string(&mut out, &e);
        }
        out.push('}');
    }
    out.push_str("\n}\n");
    print!("{out}");
}
