#!/usr/bin/env python3
"""Python facts of lorvex against Python's own `ast`.

    python_oracle.py prepare DEST [--stdlib /usr/lib/python3.11]
        copies the standard-library subset below into DEST and commits it
        as a git repository of its own (identity set in that repository).
    python_oracle.py compare ROOT [--lorvex BIN] [--generate] [--lists N]
        reads every .py file of ROOT with `ast`, reads ROOT/.lorvex/ (after
        running `BIN generate` in ROOT when --generate is given) and prints
        the recall / precision tables of definitions, call links and
        exports, then up to N of each list of misses and extras.

The oracle never reads lorvex's index to decide anything: definitions,
call edges and exports come from `ast` and a small static scope analysis;
lorvex's `symbols.json` and `files.json` are only compared with them.

What is counted, the same on both sides (the symbol index's rules):
- definitions: functions and methods not nested in another function or
  lambda (a nested function, a method of a class declared in a function
  and a lambda are not listed), and every class; keyed by file, name and
  the line of `def` / `class` (decorators not included). Module constants
  are not compared.
- calls: an edge is (listed caller -> listed callee). A call belongs to the
  innermost listed function around it (calls in nested functions, lambdas
  and local classes count for it); calls in a listed function's own
  decorators and default values run where the `def` runs and belong to the
  enclosing scope. A call `C()` of a class reaches the class itself.
  Resolved statically: local names (parameters, assigned names, nested
  defs: these reach no listed definition), module-level functions and
  classes, `import m` / `from m import f` chains through the corpus (also
  through `from m import *`), builtins (reach nothing), `m.f()`, `C.m()`,
  `self.m()` / `cls.m()` through the class and its bases (C3 order),
  `super().m()` / `super(C, self).m()`, and `self.f.m()` where every
  assignment of `self.f` in the class and its bases is an instance of one
  known class (`self.f = None` aside, on both sides: a method called on
  the field is never called on None). Anything else is left unjudged.
- recall counts the edges with exactly one certain target; links
  confirmed counts lorvex's links whose caller has a call the oracle
  resolves to that callee, against those the oracle can judge (every call
  of that name in the caller resolved with certainty, or no call of that
  name at all).
- exports: `__all__` (list or tuple, or bare tuple, of strings, assigned
  or extended with `+=` at the module's top level), else the public
  (not "_"-prefixed) top-level functions, classes and plain-name
  assignments.
"""
import argparse
import ast
import builtins
import json
import os
import shutil
import subprocess
import sys
from collections import defaultdict

from corpus_repo import commit_tree

# The corpus: these packages (without their test folders) and top-level
# modules of the standard library, 224 files for Python 3.11.
PACKAGES = ["json", "email", "urllib", "http", "logging", "concurrent", "asyncio", "xml", "html",
            "importlib", "wsgiref", "xmlrpc"]
MODULES = ("abc argparse ast base64 bisect calendar cmd code codecs configparser contextlib copy copyreg "
           "csv dataclasses datetime difflib dis doctest enum fileinput fnmatch fractions ftplib functools "
           "genericpath gettext glob graphlib gzip hashlib heapq hmac imaplib inspect ipaddress keyword "
           "linecache locale mailbox mimetypes numbers opcode operator optparse os pathlib pdb pickle "
           "pkgutil platform plistlib poplib posixpath pprint queue random reprlib sched selectors shlex "
           "shutil smtplib socket socketserver ssl string subprocess tempfile textwrap threading tokenize "
           "traceback types typing uuid warnings weakref zipfile").split()


def is_test_path(rel):
    parts = rel.split("/")
    return any(p in ("test", "tests") for p in parts[:-1]) or parts[-1].startswith("test_")


def corpus_files(stdlib):
    out = [m + ".py" for m in MODULES]
    for pkg in PACKAGES:
        for dirpath, dirnames, filenames in os.walk(os.path.join(stdlib, pkg)):
            dirnames[:] = sorted(d for d in dirnames if d != "__pycache__")
            for f in sorted(filenames):
                if f.endswith(".py"):
                    rel = os.path.relpath(os.path.join(dirpath, f), stdlib).replace(os.sep, "/")
                    if not is_test_path(rel):
                        out.append(rel)
    return sorted(out)


def prepare(dest, stdlib):
    files = corpus_files(stdlib)
    if os.path.exists(dest):
        sys.exit(f"{dest} already exists")
    for rel in files:
        os.makedirs(os.path.dirname(os.path.join(dest, rel)) or dest, exist_ok=True)
        shutil.copyfile(os.path.join(stdlib, rel), os.path.join(dest, rel))
    commit_tree(dest)
    print(f"{len(files)} files in {dest}")


# ---------------------------------------------------------------------------
# The static model of the corpus.

BUILTIN_NAMES = set(dir(builtins))
FUNCS = (ast.FunctionDef, ast.AsyncFunctionDef)


UNKNOWN = ("unknown",)
MISSING = ("missing",)  # a name no class of the order defines
EXTERNAL = ("external",)  # something outside the corpus: reaches no definition


class Klass:
    def __init__(self, mod, node, key, listed, scope):
        self.mod, self.node, self.key, self.listed, self.scope = mod, node, key, listed, scope
        self.methods = {}  # name -> list of (key, listed)
        self.other = set()  # class-body names bound otherwise
        self.instance_attrs = defaultdict(list)  # self.X = value (value nodes, with their method)
        self._bases = None

    def __repr__(self):
        return f"<class {self.key}>"


class Module:
    def __init__(self, name, rel, tree, is_pkg):
        self.name, self.rel, self.tree, self.is_pkg = name, rel, tree, is_pkg
        self.bindings = defaultdict(list)  # name -> list of binding tuples
        self.stars = []  # modules imported with *


def module_name(rel):
    parts = rel[:-3].split("/")
    if parts[-1] == "__init__":
        parts = parts[:-1]
    return ".".join(parts)


def stmt_children(body):
    """Statements of a scope, entering compound statements but not
    definitions (which open scopes of their own)."""
    for s in body:
        yield s
        if isinstance(s, FUNCS + (ast.ClassDef,)):
            continue
        for field in ("body", "orelse", "finalbody"):
            yield from stmt_children(getattr(s, field, []) or [])
        for h in getattr(s, "handlers", []) or []:
            yield from stmt_children(h.body)
        for c in getattr(s, "cases", []) or []:
            yield from stmt_children(c.body)


def target_names(t):
    if isinstance(t, ast.Name):
        yield t.id
    elif isinstance(t, (ast.Tuple, ast.List)):
        for e in t.elts:
            yield from target_names(e)
    elif isinstance(t, ast.Starred):
        yield from target_names(t.value)


class Corpus:
    def __init__(self, root):
        self.root = root
        self.modules = {}
        self.by_rel = {}
        self.defs = {}  # key -> (kind, node)
        self.classes = {}  # key -> Klass
        self.class_of_node = {}
        self._mro = {}
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames[:] = sorted(d for d in dirnames if not d.startswith("."))
            for f in sorted(filenames):
                if not f.endswith(".py"):
                    continue
                path = os.path.join(dirpath, f)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                with open(path, "rb") as fh:
                    src = fh.read()
                try:
                    tree = ast.parse(src, filename=rel)
                except SyntaxError as e:
                    print(f"skipped {rel}: {e}", file=sys.stderr)
                    continue
                m = Module(module_name(rel), rel, tree, f == "__init__.py")
                self.modules[m.name] = m
                self.by_rel[rel] = m
        for m in self.modules.values():
            self.collect_definitions(m)
            self.collect_bindings(m)

    # Definitions, as the symbol index lists them.
    def collect_definitions(self, m):
        def walk(node, in_function, scope_class):
            for child in ast.iter_child_nodes(node):
                if isinstance(child, FUNCS):
                    key = (m.rel, child.name, child.lineno)
                    if not in_function:
                        self.defs[key] = ("function", child)
                    if scope_class is not None:
                        scope_class.methods.setdefault(child.name, []).append((key, not in_function))
                    walk(child, True, None)
                elif isinstance(child, ast.Lambda):
                    walk(child, True, None)
                elif isinstance(child, ast.ClassDef):
                    key = (m.rel, child.name, child.lineno)
                    self.defs[key] = ("type", child)
                    k = Klass(m, child, key, True, None)
                    self.classes[key] = k
                    self.class_of_node[child] = k
                    walk(child, in_function, k)
                else:
                    walk(child, in_function, scope_class)
        walk(m.tree, False, None)
        for k in [k for k in self.classes.values() if k.mod is m]:
            for s in stmt_children(k.node.body):
                if isinstance(s, (ast.Assign, ast.AnnAssign, ast.AugAssign)):
                    for t in (s.targets if isinstance(s, ast.Assign) else [s.target]):
                        k.other.update(target_names(t))
                elif isinstance(s, (ast.Import, ast.ImportFrom)):
                    for a in s.names:
                        k.other.add((a.asname or a.name).split(".")[0])
            # self.X = value in the class's own methods
            for meth in stmt_children(k.node.body):
                if isinstance(meth, FUNCS) and meth.args.args and not is_static(meth):
                    me = meth.args.args[0].arg
                    for n in ast.walk(meth):
                        targets = []
                        if isinstance(n, ast.Assign):
                            targets = [(t, n.value) for t in n.targets]
                        elif isinstance(n, (ast.AnnAssign, ast.AugAssign)) and n.value is not None:
                            targets = [(n.target, n.value if isinstance(n, ast.AnnAssign) else None)]
                        for t, v in targets:
                            for sub in ([t] if not isinstance(t, (ast.Tuple, ast.List)) else t.elts):
                                if (isinstance(sub, ast.Attribute) and isinstance(sub.value, ast.Name)
                                        and sub.value.id == me):
                                    value = v if not isinstance(t, (ast.Tuple, ast.List)) else None
                                    k.instance_attrs[sub.attr].append((value, meth))

    def collect_bindings(self, m):
        for s in stmt_children(m.tree.body):
            b = m.bindings
            if isinstance(s, FUNCS):
                b[s.name].append(("def", (m.rel, s.name, s.lineno)))
            elif isinstance(s, ast.ClassDef):
                b[s.name].append(("class", (m.rel, s.name, s.lineno)))
            elif isinstance(s, ast.Import):
                for a in s.names:
                    if a.asname:
                        b[a.asname].append(("module", a.name))
                    else:
                        top = a.name.split(".")[0]
                        b[top].append(("module", top))
            elif isinstance(s, ast.ImportFrom):
                base = self.absolute(m, s.module, s.level)
                for a in s.names:
                    if a.name == "*":
                        m.stars.append(base)
                    else:
                        b[a.asname or a.name].append(("from", base, a.name))
            elif isinstance(s, (ast.Assign, ast.AnnAssign, ast.AugAssign)):
                if isinstance(s, ast.AnnAssign) and s.value is None:
                    continue
                for t in (s.targets if isinstance(s, ast.Assign) else [s.target]):
                    for n in target_names(t):
                        b[n].append(("value",))
            elif isinstance(s, (ast.For, ast.AsyncFor)):
                for n in target_names(s.target):
                    b[n].append(("value",))
            elif isinstance(s, (ast.With, ast.AsyncWith)):
                for it in s.items:
                    if it.optional_vars is not None:
                        for n in target_names(it.optional_vars):
                            b[n].append(("value",))
            elif isinstance(s, ast.Try) or isinstance(s, getattr(ast, "TryStar", ast.Try)):
                for h in s.handlers:
                    if h.name:
                        b[h.name].append(("value",))
            elif isinstance(s, ast.Delete):
                for t in s.targets:
                    for n in target_names(t):
                        b[n].append(("value",))
        for n in ast.walk(m.tree):
            if isinstance(n, ast.NamedExpr) and isinstance(n.target, ast.Name):
                m.bindings[n.target.id].append(("value",))
            elif isinstance(n, ast.Global):
                for name in n.names:
                    m.bindings[name].append(("value",))

    def absolute(self, m, module, level):
        if level == 0:
            return module
        parts = m.name.split(".")
        if not m.is_pkg:
            parts = parts[:-1]
        if level > 1:
            parts = parts[: len(parts) - (level - 1)]
        base = ".".join(parts)
        if module:
            base = base + "." + module if base else module
        return base

    # Resolution: a name of a module gives a list of things, each one of
    # ("def", key), ("class", Klass), ("module", Module), EXTERNAL, UNKNOWN.
    def module_attr(self, modname, name, depth=0):
        if depth > 20:
            return [UNKNOWN]
        m = self.modules.get(modname)
        if m is None:
            return [EXTERNAL]
        if name in m.bindings:
            out = []
            for b in m.bindings[name]:
                out.extend(self.binding(m, b, depth))
            return out
        sub = self.modules.get(modname + "." + name)
        if sub is not None:
            return [("module", sub)]
        for star in m.stars:
            if star not in self.modules:
                return [UNKNOWN]
            s = self.modules[star]
            if self.star_exports(star, name) and (name in s.bindings or s.stars):
                return self.module_attr(star, name, depth + 1)
        return [UNKNOWN]

    def star_exports(self, modname, name):
        m = self.modules[modname]
        names = static_all(m.tree)
        if names is not None:
            return name in names
        return not name.startswith("_")

    def binding(self, m, b, depth):
        kind = b[0]
        if kind == "def":
            return [("def", b[1])]
        if kind == "class":
            return [("class", self.classes[b[1]])]
        if kind == "module":
            mod = self.modules.get(b[1])
            return [("module", mod)] if mod is not None else [EXTERNAL]
        if kind == "from":
            base, name = b[1], b[2]
            if base in self.modules:
                return self.module_attr(base, name, depth + 1)
            if base + "." + name in self.modules:
                return [("module", self.modules[base + "." + name])]
            top = base.split(".")[0]
            if any(k == top or k.startswith(top + ".") for k in self.modules):
                return [UNKNOWN]  # a part of the corpus's package that is not in it
            return [EXTERNAL]
        return [UNKNOWN]

    def global_name(self, m, name):
        if name in m.bindings or m.stars:
            found = self.module_attr(m.name, name)
            if found != [UNKNOWN] or name not in BUILTIN_NAMES:
                return found
        if name in BUILTIN_NAMES:
            return [EXTERNAL]
        return [UNKNOWN]

    # Classes: bases and the C3 order.
    def bases(self, k):
        if k._bases is None:
            k._bases = []
            for base in k.node.bases:
                things = self.expr_things(k.mod, base, None)
                if len(things) == 1 and things[0][0] == "class":
                    k._bases.append(things[0][1])
                elif (isinstance(base, ast.Name) and base.id in BUILTIN_NAMES
                      and things == [EXTERNAL] and isinstance(getattr(builtins, base.id), type)):
                    k._bases.append(getattr(builtins, base.id))
                else:
                    k._bases.append(None)  # unknown
        return k._bases

    def mro(self, k, seen=()):
        """The C3 order of `k`'s class, None standing for an unknown base and
        builtin types as themselves."""
        cached = self._mro.get(k)
        if cached is None:
            cached = self._mro[k] = self.c3(k, seen)
        return cached

    def c3(self, k, seen):
        if k in seen:
            return [k, None]
        seqs = []
        for b in self.bases(k):
            if isinstance(b, Klass):
                seqs.append(self.mro(b, seen + (k,)))
            elif b is None:
                seqs.append([None])
            else:
                seqs.append(list(b.__mro__))
        seqs.append(list(self.bases(k)))
        out = [k]
        seqs = [list(s) for s in seqs if s]
        while True:
            seqs = [s for s in seqs if s]
            if not seqs:
                return out
            for s in seqs:
                head = s[0]
                if head is None or not any(head in t[1:] for t in seqs if head is not None):
                    break
            else:
                return out + [None]
            out.append(head)
            for t in seqs:
                if t and t[0] is head:
                    t.pop(0)

    def lookup_method(self, k, name, skip_first=False, instance=True):
        """What `name` of an instance (or the class) `k` reaches in its
        order: a list of things, or [UNKNOWN]."""
        order = self.mro(k)
        if skip_first:
            order = order[1:]
        for c in order:
            if c is None:
                return [UNKNOWN]
            if isinstance(c, Klass):
                if instance and name in c.instance_attrs:
                    return [UNKNOWN]
                if name in c.methods:
                    defs = c.methods[name]
                    if name in c.other:
                        return [UNKNOWN]
                    return [("def", key) if listed else EXTERNAL for key, listed in defs]
                if name in c.other:
                    return [UNKNOWN]
                nested = [n for n in stmt_children(c.node.body) if isinstance(n, ast.ClassDef) and n.name == name]
                if nested:
                    return [("class", self.class_of_node[nested[0]])]
            else:
                if name in c.__dict__:
                    return [EXTERNAL]
        return [MISSING]

    def expr_things(self, m, expr, scope):
        """What an expression names: module-level names, imports, classes
        and their attributes."""
        if isinstance(expr, ast.Name):
            if scope is not None:
                local = scope.local(expr.id)
                if local is not None:
                    return local
            return self.global_name(m, expr.id)
        if isinstance(expr, ast.Attribute):
            owners = self.expr_things(m, expr.value, scope)
            if len(owners) != 1:
                return [UNKNOWN]
            owner = owners[0]
            if owner[0] == "module":
                return self.module_attr(owner[1].name, expr.attr)
            if owner[0] == "class":
                return self.lookup_method(owner[1], expr.attr, instance=False)
            if owner == EXTERNAL:
                return [EXTERNAL]
            return [UNKNOWN]
        return [UNKNOWN]


def none_only(k, name):
    """Whether the class body binds `name` only as `name = None`."""
    found = False
    for s in stmt_children(k.node.body):
        if isinstance(s, (ast.Assign, ast.AnnAssign, ast.AugAssign)):
            targets = s.targets if isinstance(s, ast.Assign) else [s.target]
            if any(name in target_names(t) for t in targets):
                if isinstance(s, ast.AugAssign) or not (isinstance(s.value, ast.Constant) and s.value.value is None):
                    return False
                found = True
        elif isinstance(s, (ast.Import, ast.ImportFrom, ast.For, ast.With)):
            return False
    return found


def is_static(fn):
    return any(isinstance(d, ast.Name) and d.id == "staticmethod" for d in fn.decorator_list)


def is_classmethod(fn):
    return any(isinstance(d, ast.Name) and d.id == "classmethod" for d in fn.decorator_list)


def static_all(tree):
    """`__all__` as the module's top level writes it, or None."""
    names, found = [], False
    for s in tree.body:
        value = None
        if isinstance(s, ast.Assign) and any(isinstance(t, ast.Name) and t.id == "__all__" for t in s.targets):
            value = s.value
        elif isinstance(s, ast.AugAssign) and isinstance(s.target, ast.Name) and s.target.id == "__all__":
            value = s.value
        elif isinstance(s, ast.AnnAssign) and isinstance(s.target, ast.Name) and s.target.id == "__all__":
            value = s.value
        if value is None:
            continue
        if isinstance(value, (ast.List, ast.Tuple)):
            found = True
            for e in value.elts:
                if isinstance(e, ast.Constant) and isinstance(e.value, str) and e.value:
                    names.append(e.value)
    return names if found else None


def public_names(tree):
    out = []
    for s in tree.body:
        if isinstance(s, FUNCS + (ast.ClassDef,)):
            out.append(s.name)
        elif isinstance(s, ast.Assign):
            for t in s.targets:
                if isinstance(t, ast.Name):
                    out.append(t.id)
    return [n for n in out if not n.startswith("_")]


# ---------------------------------------------------------------------------
# Scopes and calls.

class Scope:
    """A function (or lambda or comprehension) scope: its local names."""

    def __init__(self, corpus, m, node, parent, klass=None):
        self.corpus, self.m, self.node, self.parent, self.klass = corpus, m, node, parent, klass
        self.method = None
        self.names = defaultdict(list)
        self.globals, self.nonlocals = set(), set()
        args = node.args if not isinstance(node, (ast.ListComp, ast.SetComp, ast.DictComp, ast.GeneratorExp)) else None
        if args is not None:
            for a in args.posonlyargs + args.args + args.kwonlyargs:
                self.names[a.arg].append(("param",))
            for a in (args.vararg, args.kwarg):
                if a is not None:
                    self.names[a.arg].append(("param",))
        if isinstance(node, (ast.ListComp, ast.SetComp, ast.DictComp, ast.GeneratorExp)):
            for g in node.generators:
                for n in target_names(g.target):
                    self.names[n].append(("value",))
            return
        body = node.body if isinstance(node.body, list) else []
        self.collect(body)

    def collect(self, body):
        def visit(n):
            if isinstance(n, FUNCS + (ast.ClassDef,)):
                kind = "class" if isinstance(n, ast.ClassDef) else "localdef"
                self.names[n.name].append((kind, n))
                for d in n.decorator_list:
                    visit(d)
                if not isinstance(n, ast.ClassDef):
                    for d in n.args.defaults + [x for x in n.args.kw_defaults if x is not None]:
                        visit(d)
                else:
                    for b in n.bases + [kw.value for kw in n.keywords]:
                        visit(b)
                return
            if isinstance(n, (ast.Lambda, ast.ListComp, ast.SetComp, ast.DictComp, ast.GeneratorExp)):
                for sub in ast.walk(n):
                    if isinstance(sub, ast.NamedExpr) and isinstance(sub.target, ast.Name):
                        self.names[sub.target.id].append(("value",))
                return
            if isinstance(n, ast.Global):
                self.globals.update(n.names)
            elif isinstance(n, ast.Nonlocal):
                self.nonlocals.update(n.names)
            elif isinstance(n, ast.Name) and isinstance(n.ctx, (ast.Store, ast.Del)):
                self.names[n.id].append(("value",))
            elif isinstance(n, ast.Import):
                for a in n.names:
                    if a.asname:
                        self.names[a.asname].append(("bound", ("module", a.name)))
                    else:
                        top = a.name.split(".")[0]
                        self.names[top].append(("bound", ("module", top)))
            elif isinstance(n, ast.ImportFrom):
                base = self.corpus.absolute(self.m, n.module, n.level)
                for a in n.names:
                    if a.name != "*":
                        self.names[a.asname or a.name].append(("bound", ("from", base, a.name)))
            elif isinstance(n, ast.ExceptHandler) and n.name:
                self.names[n.name].append(("value",))
            elif isinstance(n, (ast.MatchAs, ast.MatchStar)) and n.name:
                self.names[n.name].append(("value",))
            elif isinstance(n, ast.MatchMapping) and n.rest:
                self.names[n.rest].append(("value",))
            for c in ast.iter_child_nodes(n):
                visit(c)
        for s in body:
            visit(s)

    def local(self, name):
        """The things a name bound in this scope or an enclosing function
        scope is, or None when it is a module-level (or builtin) name."""
        s = self
        while s is not None:
            if name in s.globals:
                return None
            if name in s.names and name not in s.nonlocals:
                out = []
                for b in s.names[name]:
                    if b[0] == "class":
                        out.append(("class", s.corpus.class_of_node[b[1]]))
                    elif b[0] == "bound":
                        out.extend(s.corpus.binding(s.m, b[1], 0))
                    else:
                        out.append(EXTERNAL)  # a local value or nested def: no listed definition
                return out
            s = s.parent
        return None


def listed_key(corpus, m, node):
    key = (m.rel, node.name, node.lineno)
    return key if key in corpus.defs else None


class CallCollector:
    """Walks a module and records, for each listed function, its calls
    with what the oracle resolves them to."""

    def __init__(self, corpus, m, sites):
        self.corpus, self.m, self.sites = corpus, m, sites

    def run(self):
        self.walk_body(self.m.tree.body, scope=None, caller=None, klass=None, method=None)

    def walk_body(self, nodes, scope, caller, klass, method):
        for n in nodes:
            self.visit(n, scope, caller, klass, method)

    def visit(self, n, scope, caller, klass, method):
        c = self.corpus
        if isinstance(n, FUNCS):
            for d in n.decorator_list + n.args.defaults + [x for x in n.args.kw_defaults if x is not None]:
                self.visit(d, scope, caller, klass, method)
            for a in n.args.posonlyargs + n.args.args + n.args.kwonlyargs:
                if a.annotation is not None:
                    self.visit(a.annotation, scope, caller, klass, method)
            key = listed_key(c, self.m, n) if caller is None else None
            inner = Scope(c, self.m, n, scope, klass)
            new_caller = key if key is not None else caller
            if klass is not None and key is not None:
                new_method = (n, klass)
            elif caller is not None:
                new_method = method  # `self` of the method still names its instance
            else:
                new_method = None
            inner.method = new_method
            self.walk_body(n.body, inner, new_caller, None, new_method)
            return
        if isinstance(n, ast.ClassDef):
            for e in n.decorator_list + n.bases + [kw.value for kw in n.keywords]:
                self.visit(e, scope, caller, klass, method)
            k = c.class_of_node[n]
            self.walk_body(n.body, scope, caller, k, method)
            return
        if isinstance(n, (ast.Lambda, ast.ListComp, ast.SetComp, ast.DictComp, ast.GeneratorExp)):
            if isinstance(n, ast.Lambda):
                for d in n.args.defaults + [x for x in n.args.kw_defaults if x is not None]:
                    self.visit(d, scope, caller, klass, method)
                inner = Scope(c, self.m, n, scope, klass)
                inner.method = method
                self.visit(n.body, inner, caller, None, method)
            else:
                # the first iterable is evaluated outside
                self.visit(n.generators[0].iter, scope, caller, klass, method)
                inner = Scope(c, self.m, n, scope, klass)
                inner.method = method
                for i, g in enumerate(n.generators):
                    if i:
                        self.visit(g.iter, inner, caller, None, method)
                    for cond in g.ifs:
                        self.visit(cond, inner, caller, None, method)
                for e in ([n.key, n.value] if isinstance(n, ast.DictComp) else [n.elt]):
                    self.visit(e, inner, caller, None, method)
            return
        if isinstance(n, ast.Call) and caller is not None:
            self.record(n, scope, caller, method)
        for child in ast.iter_child_nodes(n):
            self.visit(child, scope, caller, klass, method)

    def record(self, call, scope, caller, method):
        name, things, form = self.resolve(call.func, scope, method)
        if name is None:
            return
        self.sites[caller].append((name, things, form, call.lineno))

    def resolve(self, func, scope, method):
        """(written callee name, list of things, form)."""
        c, m = self.corpus, self.m
        if isinstance(func, ast.Name):
            return func.id, c.expr_things(m, func, scope), "name"
        if not isinstance(func, ast.Attribute):
            return None, None, None
        attr, recv = func.attr, func.value
        me, klass = self.self_name(scope, method)
        # super().m(), super(C, self).m()
        if isinstance(recv, ast.Call) and isinstance(recv.func, ast.Name) and recv.func.id == "super":
            if scope is not None and scope.local("super") is not None:
                return attr, [UNKNOWN], "super"
            target = None
            if not recv.args and klass is not None:
                target = klass
            elif len(recv.args) == 2:
                ks = c.expr_things(m, recv.args[0], scope)
                if len(ks) == 1 and ks[0][0] == "class":
                    target = ks[0][1]
            if target is None:
                return attr, [UNKNOWN], "super"
            found = c.lookup_method(target, attr, skip_first=True)
            return attr, [EXTERNAL] if found == [MISSING] else found, "super"
        # self.m(), cls.m()
        if isinstance(recv, ast.Name) and me is not None and recv.id == me and scope.local(me) is not None \
                and self.self_unbound(scope, me):
            found = c.lookup_method(klass, attr, instance=not self.is_cls)
            return attr, found, "self"
        # self.field.m()
        if (isinstance(recv, ast.Attribute) and isinstance(recv.value, ast.Name) and me is not None
                and recv.value.id == me and self.self_unbound(scope, me) and not self.is_cls):
            k = self.field_class(klass, recv.attr)
            if k is None:
                return attr, [UNKNOWN], "field"
            return attr, c.lookup_method(k, attr), "field"
        owners = c.expr_things(m, recv, scope) if isinstance(recv, (ast.Name, ast.Attribute)) else [UNKNOWN]
        if len(owners) == 1 and owners[0][0] == "module":
            return attr, c.module_attr(owners[0][1].name, attr), "module"
        if len(owners) == 1 and owners[0][0] == "class":
            found = c.lookup_method(owners[0][1], attr, instance=False)
            return attr, found, "class"
        if owners and all(o == EXTERNAL for o in owners) and isinstance(recv, ast.Name) \
                and (scope is None or scope.local(recv.id) is None):
            return attr, [EXTERNAL], "external module"
        return attr, [UNKNOWN], "other"

    is_cls = False

    def self_name(self, scope, method):
        self.is_cls = False
        if method is None:
            return None, None
        fn, klass = method
        if klass is None or is_static(fn) or not fn.args.args and not fn.args.posonlyargs:
            return None, None
        first = (fn.args.posonlyargs + fn.args.args)[0].arg
        self.is_cls = is_classmethod(fn) or fn.name in ("__new__", "__init_subclass__", "__class_getitem__")
        return first, klass

    def self_unbound(self, scope, me):
        """`me` is the method's first parameter and no scope between rebinds it."""
        s = scope
        while s is not None:
            if me in s.names:
                return isinstance(s.node, FUNCS) and s.method is not None and s.node is s.method[0] \
                    and all(b == ("param",) for b in s.names[me])
            s = s.parent
        return False

    def field_class(self, klass, field):
        """The one class every assignment of `self.<field>` in the class and
        its bases makes an instance of, or None."""
        c = self.corpus
        found = None
        for k in c.mro(klass):
            if k is None:
                return None
            if not isinstance(k, Klass):
                continue
            if field in k.methods or (field in k.other and not none_only(k, field)):
                return None
            for value, meth in k.instance_attrs.get(field, []):
                if isinstance(value, ast.Constant) and value.value is None:
                    continue  # a method called on the field is never called on None
                if not isinstance(value, ast.Call):
                    return None
                scope = Scope(c, k.mod, meth, None, k)
                things = c.expr_things(k.mod, value.func, scope)
                if len(things) != 1 or things[0][0] != "class":
                    return None
                if found is not None and found is not things[0][1]:
                    return None
                found = things[0][1]
        return found


# ---------------------------------------------------------------------------
# Comparison.

def target_keys(corpus, things):
    """(certain, set of listed definition keys)."""
    keys, certain = set(), True
    for t in things:
        if t == UNKNOWN or t == MISSING:
            certain = False
        elif t == EXTERNAL:
            pass
        elif t[0] == "def":
            if t[1] in corpus.defs:
                keys.add(t[1])
        elif t[0] == "class":
            if t[1].key in corpus.defs:
                keys.add(t[1].key)
        elif t[0] == "module":
            pass  # calling a module: nothing
    return certain, keys


def fmt(key):
    return f"{key[0]}:{key[1]}@{key[2]}"


def pct(a, b):
    return f"{100.0 * a / b:.2f}%" if b else "-"


def compare(root, lists):
    corpus = Corpus(root)
    with open(os.path.join(root, ".lorvex", "symbols.json"), encoding="utf-8") as fh:
        symbols = json.load(fh)
    with open(os.path.join(root, ".lorvex", "files.json"), encoding="utf-8") as fh:
        files = json.load(fh)
    by_id = defaultdict(list)
    lorvex_defs = set()
    for s in symbols:
        if not s["file"].endswith(".py"):
            continue
        key = (s["file"], s["name"], s["start_line"])
        by_id[s["stable_id"]].append(key)
        if s["kind"] in ("Function", "Type"):
            lorvex_defs.add(key)
    links = set()
    for s in symbols:
        if not s["file"].endswith(".py"):
            continue
        a = (s["file"], s["name"], s["start_line"])
        for cid in s.get("callees", []):
            for b in by_id.get(cid, []):
                links.add((a, b))

    # Definitions.
    oracle_defs = set(corpus.defs)
    def_miss = sorted(oracle_defs - lorvex_defs)
    def_extra = sorted(lorvex_defs - oracle_defs)
    print(f"files: {len(corpus.by_rel)}")
    print("| figure | value |\n|---|---|")
    print(f"| definitions recall | {pct(len(oracle_defs) - len(def_miss), len(oracle_defs))} "
          f"({len(oracle_defs) - len(def_miss)} / {len(oracle_defs)}) |")
    print(f"| definitions precision | {pct(len(lorvex_defs) - len(def_extra), len(lorvex_defs))} "
          f"({len(lorvex_defs) - len(def_extra)} / {len(lorvex_defs)}) |")

    # Calls.
    sites = defaultdict(list)
    for m in corpus.modules.values():
        CallCollector(corpus, m, sites).run()
    edges = {}  # (caller, callee) -> form
    possible = defaultdict(set)  # caller -> keys some site may reach
    for caller, ss in sites.items():
        for name, things, form, line in ss:
            certain, keys = target_keys(corpus, things)
            possible[caller] |= keys
            if certain and len(keys) == 1:
                callee = next(iter(keys))
                if callee != caller:
                    edges.setdefault((caller, callee), form)
    found = {e for e in edges if e in links}
    cross = {e for e in edges if e[0][0] != e[1][0]}
    cross_found = {e for e in cross if e in links}
    print(f"| calls recall, all | {pct(len(found), len(edges))} ({len(found)} / {len(edges)}) |")
    print(f"| calls recall, cross-file | {pct(len(cross_found), len(cross))} ({len(cross_found)} / {len(cross)}) |")
    confirmed, wrong, unjudged = [], [], []
    for a, b in sorted(links):
        if a not in corpus.defs or b not in corpus.defs:
            unjudged.append((a, b, "not an oracle definition"))
            continue
        if b in possible[a]:
            confirmed.append((a, b))
            continue
        named = [s for s in sites.get(a, []) if s[0] == b[1]]
        if all(target_keys(corpus, s[1])[0] for s in named):
            why = "; ".join(sorted({f"{s[2]} {s[0]}@{s[3]} -> " +
                                    (",".join(fmt(k) for k in target_keys(corpus, s[1])[1]) or "nothing")
                                    for s in named})) or "no call of that name"
            wrong.append((a, b, why))
        else:
            unjudged.append((a, b, "receiver not known"))
    judged = len(confirmed) + len(wrong)
    print(f"| links confirmed | {pct(len(confirmed), judged)} ({len(confirmed)} / {judged}; "
          f"{len(unjudged)} not judged) |")
    by_form = defaultdict(lambda: [0, 0])
    for e, form in edges.items():
        by_form[form][0] += 1
        by_form[form][1] += e in links
    for form in sorted(by_form):
        t, f = by_form[form]
        print(f"| calls recall, {form} | {pct(f, t)} ({f} / {t}) |")

    # Exports.
    lorvex_exports = {f["path"]: list(f.get("exports", [])) for f in files if f["path"].endswith(".py")}
    agree, total_names, names_ok, exp_diffs = 0, 0, 0, []
    for rel, m in sorted(corpus.by_rel.items()):
        want = static_all(m.tree)
        if want is None:
            want = public_names(m.tree)
        have = lorvex_exports.get(rel, [])
        w, h = set(want), set(have)
        total_names += len(w | h)
        names_ok += len(w & h)
        if w == h:
            agree += 1
        else:
            exp_diffs.append((rel, sorted(w - h), sorted(h - w)))
    print(f"| exports: files agreeing | {pct(agree, len(corpus.by_rel))} ({agree} / {len(corpus.by_rel)}) |")
    print(f"| exports: names agreeing | {pct(names_ok, total_names)} ({names_ok} / {total_names}) |")

    def show(title, items, render):
        print(f"\n## {title} ({len(items)})")
        for it in items[:lists]:
            print("  " + render(it))

    show("definitions missed", def_miss, fmt)
    show("definitions extra", def_extra, fmt)
    misses = sorted((e, f) for e, f in edges.items() if e not in links)
    show("calls missed", misses, lambda x: f"[{x[1]}] {fmt(x[0][0])} -> {fmt(x[0][1])}")
    show("links wrong", wrong, lambda x: f"{fmt(x[0])} -> {fmt(x[1])}   ({x[2]})")
    show("links not judged", unjudged, lambda x: f"{fmt(x[0])} -> {fmt(x[1])}   ({x[2]})")
    show("exports differing", exp_diffs, lambda x: f"{x[0]}: missing {x[1]} extra {x[2]}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    p = sub.add_parser("prepare")
    p.add_argument("dest")
    p.add_argument("--stdlib", default="/usr/lib/python3.11")
    c = sub.add_parser("compare")
    c.add_argument("root")
    c.add_argument("--lorvex", default="lorvex")
    c.add_argument("--generate", action="store_true")
    c.add_argument("--lists", type=int, default=1000000)
    args = ap.parse_args()
    if args.cmd == "prepare":
        prepare(args.dest, args.stdlib)
    else:
        if args.generate:
            env = dict(os.environ, LORVEX_CLI="1")
            subprocess.run([args.lorvex, "generate", "--purpose", "Python standard-library subset"], cwd=args.root, env=env, check=True,
                           stdout=subprocess.DEVNULL)
        compare(args.root, args.lists)


if __name__ == "__main__":
    main()
