// The base classes a class header names, read from the source text: the
// call links follow them for an inherited `self.m()` / `this.m()` and for
// `super().m()`.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace lorvex::pipeline {

// One base as written: `transports.Mixin` is the name `Mixin` qualified by
// `transports`.
struct ClassBase {
  std::string_view qualifier;  // empty when the name stands alone
  std::string_view name;
  friend bool operator==(const ClassBase&, const ClassBase&) = default;
};

// A TypeScript type as written, when it is one class or an array of one
// class (`Store[]`, `Array<Store>`).
struct WrittenType {
  ClassBase type;
  bool array = false;
  friend bool operator==(const WrittenType&, const WrittenType&) = default;
};

// The bases of the class `name` whose header starts in `text` (at or after
// its first byte): Python's `class Name(A, mod.B, metaclass=M):` gives A
// and mod.B (keywords are no bases); TypeScript's and JavaScript's
// `class Name<T> extends Base<T> implements I {` gives Base. A base written
// as a call (`extends mixin(A)`) or any other expression names no class and
// is left out. Empty when the header is not found.
[[nodiscard]] std::vector<ClassBase> python_class_bases(std::string_view text, std::string_view name);
[[nodiscard]] std::vector<ClassBase> script_class_bases(std::string_view text, std::string_view name);

// One assignment of an instance field in a Python class's text, `self.name
// = ...` as a statement of its own: `made` is the class the value makes when
// it is one call of a (dotted) name and nothing more (`self.buffer =
// Buffer()`, `self.sock = socket.socket(family)`); nothing for any other
// value and for a field set as part of a tuple, by an augmented assignment
// or with an annotation. `self.name = None` is left out: a method called on
// the field is never called on None. Lines inside a docstring are not
// read. `line` counts from 0 at the start of the text, which starts outside
// any string (the class's lines of the file at `path`).
struct PythonFieldAssignment {
  std::string_view field;
  std::optional<ClassBase> made;
  std::size_t line = 0;
};
[[nodiscard]] std::vector<PythonFieldAssignment> python_field_assignments(std::string_view path,
                                                                         std::string_view text);

// The class a TypeScript or JavaScript variable, parameter or field is
// declared to hold, read from `text` (the scope that declares it): `name:
// Store<T>` (after `(`, `,`, a line start, `let`/`const`/`var` or a member
// modifier such as `private`), `name = new Store(` and, for a field
// (`field` true), `this.name = new Store(`. Nothing when the text says
// nothing of the name, when its declarations name different classes, or
// when the type written is not one class (`A | B`, `A[]`, `typeof A`;
// `A | null` and `A | undefined` are A).
[[nodiscard]] std::optional<ClassBase> script_declared_class(std::string_view text, std::string_view name,
                                                            bool field);
// The same, an array of one class (`name: Store[]`) included.
[[nodiscard]] std::optional<WrittenType> script_declared_type(std::string_view text, std::string_view name,
                                                             bool field);

// The type a TypeScript function or method returns, as its header writes it:
// `name(...): Store {` or `name = (...): Store =>` at the start of `text`
// (the function's lines). Nothing when no one class (or array of one) is
// written.
[[nodiscard]] std::optional<WrittenType> script_return_type(std::string_view text, std::string_view name);

// The type of parameter `index` of the function `name` whose header starts
// `text`; with `inner`, that parameter is a function type (`(a: A, b: B) =>
// R`, possibly one of a union) and the type is that of its parameter
// `*inner`, a `this:` parameter not counted.
[[nodiscard]] std::optional<WrittenType> script_parameter_type(std::string_view text, std::string_view name,
                                                              std::size_t index, std::optional<std::size_t> inner);

// A function written as an argument of a call that binds a name as its
// parameter: `operate((source, subscriber) => ...)` binds `subscriber` as
// parameter 1 of argument 0 of `operate`; `new Observable((s) => ...)` is
// a constructed call of `Observable`; `xs.forEach(function (x) {...})` has
// the callee text `xs.forEach`.
struct CallbackBinding {
  std::string_view callee;
  bool constructed = false;
  std::size_t argument = 0;
  std::size_t parameter = 0;
  // Where the function binding the name starts and ends in the text.
  std::size_t begin = 0;
  std::size_t end = 0;
};
// Each place `text` binds `name` as an untyped parameter of a function
// given to a call. Nothing when `text` also declares `name` another way
// (a variable, a parameter of a function that is no argument, a typed
// parameter) or binds it where the call is not read.
[[nodiscard]] std::optional<std::vector<CallbackBinding>> script_callback_bindings(std::string_view text,
                                                                                 std::string_view name);

// The class of an instance a module makes at its top level: `export const
// name = new Store(...)` or `const name: Store = ...` at a line start.
[[nodiscard]] std::optional<ClassBase> script_module_instance(std::string_view text, std::string_view name);

// The expression a variable is set to where `text` declares it, `const
// name = expr` (or `let`, `var`) up to the end of its statement, a chain
// broken over lines included; empty when `text` declares it so nowhere or
// more than once.
[[nodiscard]] std::string_view script_initializer(std::string_view text, std::string_view name);

// The expression a destructuring declaration takes `name` from, and the
// property it takes: `const { status, ctx: context } = expr` binds
// `status` from the property `status` of `expr` and `context` from `ctx`
// (`let` and `var` too). Nothing when `text` binds `name` so nowhere or more
// than once; a default value, a rest element or a nested pattern binds
// nothing here.
struct DestructuredName {
  std::string_view value;
  std::string_view property;
};
[[nodiscard]] std::optional<DestructuredName> script_destructured(std::string_view text, std::string_view name);

// The type a TypeScript function's header writes for the property
// `property` of the object type it returns, `name(...): { status: Status;
// ctx: Context } {`, as one class or array of one; nothing otherwise.
[[nodiscard]] std::optional<WrittenType> script_returned_property(std::string_view text, std::string_view name,
                                                                 std::string_view property);

// The array a loop variable runs over, `for (const name of expr)` (`let`,
// `var`), as the text of `expr`; empty when `text` binds `name` so nowhere
// or more than once.
[[nodiscard]] std::string_view script_loop_source(std::string_view text, std::string_view name);

// Whether the TypeScript function `name` whose header starts `text` is
// written to return `this`.
[[nodiscard]] bool script_returns_this(std::string_view text, std::string_view name);

// The class a test narrows `name` to around the byte `at` of `text`: the
// innermost `if (name instanceof Store) { ... }` whose block holds `at`
// (`else if` too). Nothing when no such block holds it.
[[nodiscard]] std::optional<ClassBase> script_narrowed_class(std::string_view text, std::string_view name,
                                                            std::size_t at);

// The type parameters the header of the class or interface `name` in
// `text` declares, in order, each with the constraint written after its
// `extends` (empty when none): `class Box<T extends Item = Item, U>` gives
// (T, Item) and (U, "").
struct TypeParameter {
  std::string_view name;
  std::string_view constraint;
};
[[nodiscard]] std::vector<TypeParameter> script_type_parameters(std::string_view text, std::string_view name);

// The type arguments the header of the class `name` gives its base:
// `class Box<T> extends Base<Out, BoxDef<T>>` gives "Out" and "BoxDef<T>".
[[nodiscard]] std::vector<std::string_view> script_base_arguments(std::string_view text, std::string_view name);

// The type a type alias `name` stands for, `type Name<...> = Store<...>;`,
// when it is one class or array of one.
[[nodiscard]] std::optional<WrittenType> script_alias_type(std::string_view text, std::string_view name);

// The type written at the start of `text` (`Store<T>`, `Store[]`), when it
// is one class or array of one and all of `text`.
[[nodiscard]] std::optional<WrittenType> script_written_type(std::string_view text);

// Whether a named import of `text` binds `name` (`import { a, name } from
// "./m"`, not `name as other`).
[[nodiscard]] bool script_imports_name(std::string_view text, std::string_view name);

// The class a JavaScript doc comment declares a name to hold: in `text`, a
// `@type {Store}` comment right before the name's declaration (`const name
// =`, `let`, `var`, or `this.name =` for a field), and in `comment`, the doc
// comment of the function, `@param {Store} name`. As for a written type, only
// one class: `{Store|null}` or `{Store[]}` says nothing.
[[nodiscard]] std::optional<ClassBase> jsdoc_declared_class(std::string_view text, std::string_view comment,
                                                           std::string_view name, bool field);

// The doc comment (`/** ... */`) that ends right before `end` in `text`,
// blanks between them aside; empty when there is none.
[[nodiscard]] std::string_view doc_comment_before(std::string_view text, std::size_t end);

// The field a variable is declared as a copy of, `const name = this.field`
// (or `let`, `var`), as "this.field"; empty when `text` declares it so
// nowhere or as copies of different fields.
[[nodiscard]] std::string_view script_field_copy(std::string_view text, std::string_view name);

}  // namespace lorvex::pipeline
