#!/usr/bin/env node
// What the TypeScript compiler and its type checker say of a TypeScript or
// JavaScript tree: the definitions lorvex's symbol index would list, the
// call edges between them the checker resolves, what every call and
// function reference inside a listed definition resolves to (for judging
// lorvex's links), and each file's exports.
//
//   node ts_oracle.js --typescript DIR/node_modules/typescript \
//        --root PROJECT [--js] [--files LIST] > oracle.json
//
// PROJECT is the tree `lorvex generate` indexed; the paths in the output
// are relative to it. LIST is a file with one relative path per line (the
// files lorvex indexed, say); without it every .ts/.tsx (or .js/.mjs/.jsx
// with --js) file under PROJECT outside node_modules is read. --js reads
// the files with allowJs and checkJs, so CommonJS modules, JSDoc types and
// `require` are understood.
//
// Which functions count is the symbol index's rule, applied here to the
// compiler's tree (see README.md): a function declaration, a method (class
// or object literal, accessors and constructors included), a variable or a
// class field initialised with a function or an arrow whose parameters are
// in parentheses, and a property function or arrow of an object literal
// that a module-level variable holds; of these, one that lies inside another (its
// first line after the other's, its last not after) is not listed. Types
// are named classes, interfaces, type aliases and enums, wherever they are.
'use strict';

const fs = require('fs');
const path = require('path');

function parseArgs(argv) {
  const out = { js: false };
  for (let i = 2; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--js') out.js = true;
    else if (a === '--root') out.root = argv[++i];
    else if (a === '--files') out.files = argv[++i];
    else if (a === '--typescript') out.typescript = argv[++i];
    else throw new Error(`unknown argument ${a}`);
  }
  if (!out.root) throw new Error('--root is required');
  return out;
}

const args = parseArgs(process.argv);
const ts = require(args.typescript ? path.resolve(args.typescript) : 'typescript');
const root = path.resolve(args.root);

function walkFiles(dir, exts, out) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    if (entry.name === 'node_modules' || entry.name.startsWith('.')) continue;
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) walkFiles(p, exts, out);
    else if (exts.some((e) => entry.name.endsWith(e)) && !entry.name.endsWith('.d.ts')) out.push(p);
  }
  return out;
}

let files;
if (args.files) {
  files = fs.readFileSync(args.files, 'utf8').split('\n').map((l) => l.trim()).filter(Boolean)
    .map((rel) => path.join(root, rel));
} else {
  files = walkFiles(root, args.js ? ['.js', '.mjs', '.jsx'] : ['.ts', '.tsx'], []);
}
const fileSet = new Set(files.map((f) => path.resolve(f)));

const options = {
  allowJs: args.js,
  checkJs: args.js,
  noEmit: true,
  skipLibCheck: true,
  target: ts.ScriptTarget.ES2022,
  module: ts.ModuleKind.CommonJS,
  moduleResolution: ts.ModuleResolutionKind.Node10,
  esModuleInterop: true,
  strict: false,
  jsx: ts.JsxEmit.Preserve,
  maxNodeModuleJsDepth: 0,
  types: [],
};
const program = ts.createProgram(files, options);
const checker = program.getTypeChecker();

const rel = (fileName) => path.relative(root, path.resolve(fileName)).split(path.sep).join('/');
const lineOf = (sf, pos) => sf.getLineAndCharacterOfPosition(pos).line + 1;

// ---- which nodes are definitions ----

function bareValue(e) {
  while (e && (ts.isParenthesizedExpression(e) || ts.isAsExpression(e) || ts.isSatisfiesExpression(e) ||
               ts.isNonNullExpression(e) || ts.isTypeAssertionExpression(e)))
    e = e.expression;
  return e;
}

function isFunctionValue(e) {
  return e && (ts.isFunctionExpression(e) || ts.isArrowFunction(e));
}

// An arrow's lone parameter written without parentheses (`x => x`): the
// symbol index's rules want the parameters in parentheses.
function arrowWithoutParens(fn, sf) {
  if (!ts.isArrowFunction(fn)) return false;
  if (fn.typeParameters) return false;
  const text = sf.text;
  let i = fn.getStart(sf);
  for (const m of fn.modifiers || []) i = Math.max(i, m.end);
  while (i < text.length && /\s/.test(text[i])) i++;
  return text[i] !== '(';
}

// A function value the declarator and field rules take: written directly
// (no parentheses around it), with its parameters in parentheses.
// How many arrows each rule left out for their bare parameter, by the kind
// of what holds them (printed to stderr with ORACLE_COUNT_BARE_ARROWS=1).
const bareArrows = {};
function declaredFunctionValue(init, sf) {
  if (!init || !isFunctionValue(init)) return null;
  if (arrowWithoutParens(init, sf)) {
    const k = ts.SyntaxKind[init.parent.kind];
    bareArrows[k] = (bareArrows[k] || 0) + 1;
    return null;
  }
  return init;
}

// The module-level variable declaration whose object literal holds the
// property assignment `pa`, directly or in an object nested in it.
function moduleObjectHolder(pa) {
  let obj = pa.parent;
  for (;;) {
    if (!obj || !ts.isObjectLiteralExpression(obj)) return null;
    let above = obj.parent;
    while (above && (ts.isParenthesizedExpression(above) || ts.isAsExpression(above) ||
                     ts.isSatisfiesExpression(above) || ts.isNonNullExpression(above)))
      above = above.parent;
    if (!above) return null;
    if (ts.isPropertyAssignment(above)) { obj = above.parent; continue; }
    if (!ts.isVariableDeclaration(above)) return null;
    const list = above.parent;
    if (!list || !ts.isVariableDeclarationList(list)) return null;
    const stmt = list.parent;
    if (!stmt || !ts.isVariableStatement(stmt) || !stmt.parent || !ts.isSourceFile(stmt.parent)) return null;
    return above;
  }
}

function propertyName(name, sf) {
  if (!name) return null;
  if (ts.isIdentifier(name) || ts.isPrivateIdentifier(name)) return name.text;
  if (ts.isStringLiteral(name)) {
    return /^[A-Za-z_$][A-Za-z0-9_$]*$/.test(name.text) ? name.text : null;
  }
  return null;
}

// The text lorvex takes as a method's name: the name node's source text.
function methodName(name, sf) {
  if (!name) return null;
  return name.getText(sf);
}

// One definition candidate: {node, fn (the function-like node), name, kind}.
function functionCandidate(node, sf) {
  if (ts.isFunctionDeclaration(node)) {
    if (!node.body || !node.name) return null;
    return { fn: node, name: node.name.text };
  }
  if (ts.isMethodDeclaration(node) || ts.isGetAccessorDeclaration(node) || ts.isSetAccessorDeclaration(node)) {
    if (!node.body) return null;
    const name = methodName(node.name, sf);
    return name ? { fn: node, name } : null;
  }
  if (ts.isConstructorDeclaration(node)) {
    if (!node.body) return null;
    return { fn: node, name: 'constructor' };
  }
  if (ts.isVariableDeclaration(node)) {
    if (!ts.isIdentifier(node.name)) return null;
    const fn = declaredFunctionValue(node.initializer, sf);
    return fn ? { fn, name: node.name.text } : null;
  }
  if (ts.isPropertyDeclaration(node)) {
    const fn = declaredFunctionValue(node.initializer, sf);
    const name = methodName(node.name, sf);
    return fn && name ? { fn, name } : null;
  }
  if (ts.isPropertyAssignment(node)) {
    const fn = bareValue(node.initializer);
    // The property rule takes an arrow with a bare parameter too.
    if (!isFunctionValue(fn)) return null;
    if (!moduleObjectHolder(node)) return null;
    const name = propertyName(node.name, sf);
    return name ? { fn, name } : null;
  }
  return null;
}

function typeCandidate(node) {
  if ((ts.isClassDeclaration(node) || ts.isClassExpression(node)) && node.name)
    return { name: node.name.text, kind: 'type' };
  if (ts.isInterfaceDeclaration(node)) return { name: node.name.text, kind: 'interface' };
  if (ts.isTypeAliasDeclaration(node)) return { name: node.name.text, kind: 'type' };
  if (ts.isEnumDeclaration(node)) return { name: node.name.text, kind: 'type' };
  return null;
}

// ---- per file ----

const defs = [];          // listed definitions
const defByNode = new Map();   // definition node (candidate holder) -> def
const candByFn = new Map();    // function-like node -> candidate (listed or not)
const typeByNode = new Map();  // class node -> def
const perFile = [];

for (const sf of program.getSourceFiles()) {
  if (!fileSet.has(path.resolve(sf.fileName))) continue;
  const file = rel(sf.fileName);
  const cands = [];
  const visit = (node) => {
    const c = functionCandidate(node, sf);
    if (c) {
      const cand = {
        node, fn: c.fn, name: c.name, file,
        start: lineOf(sf, node.getStart(sf)), end: lineOf(sf, node.end),
        startPos: node.getStart(sf), endPos: node.end,
      };
      cands.push(cand);
      candByFn.set(c.fn, cand);
    }
    const t = typeCandidate(node);
    if (t) {
      const d = { file, name: t.name, line: lineOf(sf, node.getStart(sf)), end: lineOf(sf, node.end), kind: t.kind };
      defs.push(d);
      if (ts.isClassLike(node)) typeByNode.set(node, d);
    }
    ts.forEachChild(node, visit);
  };
  visit(sf);
  for (const c of cands) {
    c.listed = !cands.some((g) => g !== c && g.start < c.start && c.end <= g.end);
    if (c.listed) {
      const d = { file, name: c.name, line: c.start, end: c.end, kind: 'function' };
      defs.push(d);
      defByNode.set(c.node, d);
      c.def = d;
    }
  }
  perFile.push({ sf, file, cands });
}

const id = (d) => `${d.file}:${d.name}@${d.line}`;

// ---- resolving a callee to a definition ----

function resolveAlias(sym) {
  if (sym && sym.flags & ts.SymbolFlags.Alias) {
    try { return checker.getAliasedSymbol(sym); } catch { return sym; }
  }
  return sym;
}

// The definition a declaration node stands for, or a mark that it is a
// declaration outside the listed ones.
function defOfDeclaration(decl) {
  if (!decl) return null;
  let n = decl;
  if (ts.isClassLike(n)) return typeByNode.get(n) || 'elsewhere';
  const cand = candByFn.get(n) || (n.initializer && candByFn.get(bareValue(n.initializer)));
  if (cand) return cand.def || 'elsewhere';
  // A function value bound somewhere: its holder may be the candidate.
  if (ts.isFunctionExpression(n) || ts.isArrowFunction(n)) {
    const c = candByFn.get(n);
    return c && c.def ? c.def : 'elsewhere';
  }
  return 'elsewhere';
}

// A declaration without a body (an overload) stands for the one with it.
function withBody(decl) {
  if (!decl || decl.body !== undefined || !decl.symbol) return decl;
  const sym = decl.symbol;
  for (const d of sym.declarations || []) if (d.body) return d;
  return decl;
}

function resolveByName(expr) {
  let target = expr;
  if (ts.isPropertyAccessExpression(target)) target = target.name;
  else if (ts.isElementAccessExpression(target)) target = target.argumentExpression;
  let sym = checker.getSymbolAtLocation(target);
  sym = resolveAlias(sym);
  if (!sym) return null;
  const decl = sym.valueDeclaration || (sym.declarations || [])[0] || null;
  // A name bound to a function value elsewhere (`const { f } = require(...)`,
  // `const f = other.f`) stands for the function its type is.
  if (decl && (ts.isVariableDeclaration(decl) || ts.isBindingElement(decl) || ts.isParameter(decl) ||
               ts.isPropertyAssignment(decl) || ts.isShorthandPropertyAssignment(decl)) && !candByFn.get(decl) &&
      !(decl.initializer && candByFn.get(bareValue(decl.initializer)))) {
    const type = checker.getTypeAtLocation(target);
    const tsym = type && type.symbol;
    const tdecl = tsym && (tsym.valueDeclaration || (tsym.declarations || [])[0]);
    if (tdecl && (ts.isFunctionLike(tdecl) || ts.isClassLike(tdecl))) return tdecl;
  }
  return decl;
}

function constObjectMember(access) {
  const recv = bareValue(access.expression);
  if (!ts.isIdentifier(recv)) return null;
  const sym = resolveAlias(checker.getSymbolAtLocation(recv));
  const decl = sym && sym.valueDeclaration;
  if (!decl || !ts.isVariableDeclaration(decl) || !decl.initializer) return null;
  if (!(ts.getCombinedNodeFlags(decl) & ts.NodeFlags.Const)) return null;
  const obj = bareValue(decl.initializer);
  if (!ts.isObjectLiteralExpression(obj)) return null;
  for (const p of obj.properties) {
    if (!p.name || propertyName(p.name) !== access.name.text) continue;
    const d = defByNode.get(p);
    return d || null;
  }
  return null;
}

function calleeName(expr, sf) {
  expr = bareValue(expr);
  if (ts.isIdentifier(expr)) return expr.text;
  if (ts.isPropertyAccessExpression(expr)) return expr.name.text;
  if (ts.isElementAccessExpression(expr) && ts.isStringLiteralLike(expr.argumentExpression))
    return expr.argumentExpression.text;
  if (expr.kind === ts.SyntaxKind.SuperKeyword) return 'super';
  return null;
}

// What a call resolves to: a listed definition, 'elsewhere' (a declaration
// the index does not list, in the tree or outside it), or null (the
// checker cannot say).
function resolveCall(call) {
  const expr = bareValue(call.expression);
  if (ts.isNewExpression(call)) {
    // `new X(...)` makes an instance of the class X stands for, however X
    // was bound (an import, a require, a destructured name).
    const made = checker.getTypeAtLocation(call);
    const cls = made && made.symbol && (made.symbol.valueDeclaration || (made.symbol.declarations || [])[0]);
    if (cls && ts.isClassLike(cls)) return defOfDeclaration(cls);
    const decl = resolveByName(expr);
    if (!decl) return null;
    return defOfDeclaration(withBody(decl));
  }
  // `provider.m()` on a const holding an object literal: the literal's own
  // method, where the checker names the member of the declared type.
  if (ts.isPropertyAccessExpression(expr)) {
    const own = constObjectMember(expr);
    if (own) return own;
  }
  let decl = null;
  try {
    const sig = checker.getResolvedSignature(call);
    decl = sig && sig.declaration;
  } catch { decl = null; }
  if (decl && (ts.isJSDocSignature(decl) || ts.isJSDocFunctionType && ts.isJSDocFunctionType(decl))) decl = null;
  if (decl && decl.kind === ts.SyntaxKind.JSDocCallbackTag) decl = null;
  if (!decl) decl = resolveByName(expr);
  if (!decl) return null;
  decl = withBody(decl);

  // `super(...)` constructs the base class, and the index links it to the
  // class as it links `new Base(...)`.
  if (expr.kind === ts.SyntaxKind.SuperKeyword) {
    if (ts.isConstructorDeclaration(decl)) return defOfDeclaration(decl.parent);
    if (ts.isClassLike(decl)) return defOfDeclaration(decl);
  }
  return defOfDeclaration(decl);
}

// ---- calls ----

const edges = new Map();   // "caller -> callee" -> {caller, callee, cross}
const sites = [];          // every call or reference inside a listed definition
for (const { sf, file, cands } of perFile) {
  const listed = cands.filter((c) => c.listed);
  const callerOf = (node) => {
    let best = null;
    for (const c of listed)
      if (c.startPos <= node.getStart(sf) && node.end <= c.endPos) if (!best || c.startPos >= best.startPos) best = c;
    return best;
  };
  const visit = (node) => {
    const isCall = ts.isCallExpression(node) || ts.isNewExpression(node);
    let isRef = false;
    if (!isCall && ts.isIdentifier(node) && node.parent &&
        ((ts.isCallOrNewExpression(node.parent) && node.parent.arguments && node.parent.arguments.includes(node)) ||
         (ts.isPropertyAssignment(node.parent) && node.parent.initializer === node) ||
         (ts.isShorthandPropertyAssignment(node.parent)) ||
         (ts.isBinaryExpression(node.parent) && node.parent.right === node &&
          node.parent.operatorToken.kind === ts.SyntaxKind.EqualsToken)))
      isRef = true;
    if (isCall || isRef) {
      const caller = callerOf(node);
      if (caller) {
        let target;
        let name;
        if (isCall) {
          if (node.expression.kind === ts.SyntaxKind.ImportKeyword) { ts.forEachChild(node, visit); return; }
          target = resolveCall(node);
          name = calleeName(node.expression, sf);
          if (name === 'super' && target && target !== 'elsewhere') name = target.name;
        } else {
          const decl = resolveByName(node);
          target = decl ? defOfDeclaration(withBody(decl)) : null;
          name = node.text;
          if (target === 'elsewhere') target = 'elsewhere';
        }
        const site = {
          caller: id(caller.def), name, line: lineOf(sf, node.getStart(sf)),
          ref: !isCall, target: target === null ? null : target === 'elsewhere' ? 'elsewhere' : id(target),
        };
        sites.push(site);
        if (isCall && target && target !== 'elsewhere' && target !== caller.def) {
          const key = `${site.caller} -> ${site.target}`;
          if (!edges.has(key)) edges.set(key, { caller: site.caller, callee: site.target, cross: target.file !== file });
        }
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(sf);
}

// ---- exports ----

function exportsOf(sf) {
  const mod = checker.getSymbolAtLocation(sf) || (sf.symbol && checker.getMergedSymbol(sf.symbol));
  if (!mod) return [];
  const names = new Set();
  const own = mod.exports;
  if (own) {
    own.forEach((sym, key) => {
      const k = String(key);
      if (k === '__export') names.add('*');
      else if ((sym.declarations || []).length > 0 && sym.declarations.every((d) => ts.isJSDoc(d.parent) ||
               ts.isJSDocTypedefTag(d) || ts.isJSDocCallbackTag(d) || ts.isJSDocEnumTag(d))) {
        // A JSDoc @typedef or @callback names a type only, not a value the
        // module exports.
      } else if (k === 'export=') {
        // `module.exports = {...}` exports the object's properties; any
        // other value is the module's default.
        const decl = sym.valueDeclaration || (sym.declarations || [])[0];
        let value = decl && ts.isBinaryExpression(decl) ? bareValue(decl.right) : null;
        if (decl && ts.isExportAssignment(decl)) value = bareValue(decl.expression);
        if (value && ts.isObjectLiteralExpression(value)) {
          for (const p of value.properties) {
            if (p.name) { const n = propertyName(p.name, sf) || p.name.getText(sf); names.add(n); }
          }
        } else if (value && ts.isCallExpression(value) && ts.isIdentifier(value.expression) &&
                   value.expression.text === 'require') {
          names.add('*');
        } else {
          names.add('default');
        }
        // Members set on module.exports afterwards.
        const t = sym.exports;
        if (t) t.forEach((_, k2) => names.add(String(k2)));
      } else {
        names.add(k);
      }
    });
  }
  return [...names].sort();
}

const exportsTable = {};
for (const { sf, file } of perFile) exportsTable[file] = exportsOf(sf);

if (process.env.ORACLE_COUNT_BARE_ARROWS) process.stderr.write(JSON.stringify(bareArrows) + '\n');
process.stdout.write(JSON.stringify({
  language: args.js ? 'javascript' : 'typescript',
  definitions: defs.map((d) => ({ file: d.file, name: d.name, line: d.line, end: d.end, kind: d.kind })),
  edges: [...edges.values()],
  sites,
  exports: exportsTable,
}, null, 1) + '\n');
