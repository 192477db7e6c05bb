/*
 * Builds the elements that show people: avatars, rail rows, cards, the identity picker and the
 * people page with its form. The page keeps its form in signals under an instance key: typing sets
 * a signal, and each render reads them to choose the heading, the buttons and the preview picture.
 * Nothing here stores a person; clicks hand a user id or a trimmed form to the caller's callbacks.
 * Both avatar builders test the avatar text in the same order: a picture, then a short text, then
 * initials.
 */
#include "ui/issues/people.hpp"

#include <unicode/unistr.h>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "local_state.hpp"
#include "model/workspace/avatars.hpp"

namespace ui::issues {

using view::el;
using view::Element;
using view::Event;
using view::Node;
using view::Signal;

namespace {

// Splits at Unicode whitespace. The words are views into text, so they must not outlive it.
// Between words start is npos; inside a word it holds the byte offset where the word began, so
// runs of spaces yield no empty words.
std::vector<std::string_view> unicode_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 1;
    auto cp = core::decode_utf8(text, i, len);
    // A byte that does not decode counts as no space and so stays part of a word.
    const bool space = cp && core::is_unicode_whitespace(*cp);
    if (space && start != std::string_view::npos) {
      words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  // A word that reaches the end of the text has no space after it to close it in the loop.
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

// The first `count` characters of a word.
std::string_view leading_chars(std::string_view word, int count) {
  // i moves by whole encoded characters, so the cut does not split one. A word shorter than count
  // comes back complete: one three-byte character with count 2 gives all three bytes.
  std::size_t i = 0;
  for (int n = 0; n < count && i < word.size(); ++n) {
    std::size_t len = 1;
    (void)core::decode_utf8(word, i, len);
    i += len;
  }
  return word.substr(0, i);
}

// Uppercases by ICU's full mapping, which follows its default locale and can lengthen the text: a
// sharp s becomes SS.
std::string unicode_upper(std::string_view text) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toUpper();
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Tests for emptiness alone: a text of spaces counts as present here, whereas blank() below treats
// it as missing.
bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

// Copies the records in their order and marks the current person. Without a current id the
// comparison is false for each record, so nobody is marked.
std::vector<Person> people_rows(const std::vector<model::records::PersonRecord>& people,
                                const std::optional<std::string>& current_person_id) {
  std::vector<Person> out;
  for (const auto& p : people)
    out.push_back(Person{p.user_id, p.name, p.title, p.bio, p.avatar, current_person_id == p.user_id});
  return out;
}

// Two or more words give the first letter of the first and of the last: "Mira Del Vasto" becomes
// MV. A single word gives its first two characters, so "bosk" becomes BO, and a name without words
// gives "?". Uppercasing comes after the cut, so the result can be longer than two characters.
std::string person_initials(std::string_view name) {
  const auto words = unicode_words(name);
  if (words.empty()) return "?";
  if (words.size() == 1) return unicode_upper(leading_chars(words.front(), 2));
  std::string first(leading_chars(words.front(), 1));
  first += leading_chars(words.back(), 1);
  return unicode_upper(first);
}

// Goes by the text after the last dot, in lower case: "archive.tar.gif" is a GIF. Without a dot
// the whole name is compared, so a file named just "jpeg" counts as JPEG. Whatever matches
// nothing, such as "scan.bmp", is called PNG.
std::string avatar_mime_type(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  const std::string extension = core::ascii_lower(dot == std::string_view::npos ? file_name : file_name.substr(dot + 1));
  if (extension == "jpeg" || extension == "jpg") return "image/jpeg";
  if (extension == "webp") return "image/webp";
  if (extension == "gif") return "image/gif";
  return "image/png";
}

// The prefixes are compared with their case, so "Data:image/png" is not a picture. Trimming serves
// this test alone; callers trim again before they use the text as an address.
bool avatar_shows_image(std::string_view avatar_text) {
  const std::string_view trimmed = core::trim_unicode_whitespace(avatar_text);
  return trimmed.starts_with("data:image/") || trimmed.starts_with("kavel://app/");
}

namespace {

// True for a missing text as well, which is what lets the avatar builders read *avatar_text after
// testing !blank.
bool blank(const std::optional<std::string>& text) {
  return !text || core::trim_unicode_whitespace(*text).empty();
}

// A web or file address, which the page never loads.
bool outside_address(std::string_view avatar_text) {
  const std::string_view t = core::trim_unicode_whitespace(avatar_text);
  return t.starts_with("http://") || t.starts_with("https://") || t.starts_with("file://");
}

}  // namespace

// A web or file address falls through to the initials instead of being shown or loaded. Other
// non-blank text that is no picture appears as it stands, untrimmed.
Element avatar(std::string_view name, const std::optional<std::string>& avatar_text, bool big) {
  auto box = el("div").cls(big ? "ppl-avatar big" : "ppl-avatar");
  if (avatar_text && avatar_shows_image(*avatar_text))
    box.child(el("img").attr("src", std::string(core::trim_unicode_whitespace(*avatar_text))).attr("alt", std::string(name)));
  else if (!blank(avatar_text) && !outside_address(*avatar_text))
    box.child(el("span").cls("ppl-emoji").text(*avatar_text));
  else
    box.child(el("span").cls("ppl-initials").text(person_initials(name)));
  return box;
}

// Differs from avatar() in two ways: the picture's alt text is the fixed word "people", and a
// blank name gets a fixed symbol where person_initials would give "?".
Element header_avatar(std::string_view name, const std::optional<std::string>& avatar_text) {
  auto box = el("div").cls("ppl-avatar trigger");
  if (avatar_text && avatar_shows_image(*avatar_text))
    box.child(el("img").attr("src", std::string(core::trim_unicode_whitespace(*avatar_text))).attr("alt", "people"));
  else if (!blank(avatar_text) && !outside_address(*avatar_text))
    box.child(el("span").cls("ppl-emoji").text(*avatar_text));
  else if (!core::trim_unicode_whitespace(name).empty())
    box.child(el("span").cls("ppl-initials").text(person_initials(name)));
  else
    box.child(el("span").cls("ppl-initials").text("\xf0\x9f\x91\xa5"));
  return box;
}

// A title that is set but empty still gets its line here, while person_card leaves such a line
// out.
Element rail_person_row(const Person& person) {
  auto row = el("div").cls(person.is_current ? "rail-person is-you" : "rail-person");
  row.child(header_avatar(person.name, person.avatar));
  auto meta = el("div").cls("rail-person-meta").child(el("div").cls("rail-person-name").text(person.name));
  if (person.title) meta.child(el("div").cls("rail-person-title").text(*person.title));
  row.child(std::move(meta));
  return row;
}

// The current person gets the "you" chip and no button; everyone else gets the button that reports
// their id through on_use.
Element person_card(const Person& person, const OnPerson& on_use) {
  auto card = el("div").cls(person.is_current ? "ppl-card you" : "ppl-card");
  card.child(avatar(person.name, person.avatar, false));
  auto top = el("div").cls("ppl-card-top").child(el("span").cls("ppl-name").text(person.name));
  if (person.is_current) top.child(el("span").cls("ppl-you-chip").text("you"));
  top.child(el("span").cls("ppl-uid").text(person.user_id));
  auto body = el("div").cls("ppl-card-body").child(std::move(top));
  if (present(person.title)) body.child(el("div").cls("ppl-card-title").text(*person.title));
  if (present(person.bio)) body.child(el("div").cls("ppl-card-bio").text(*person.bio));
  card.child(std::move(body));
  if (!person.is_current) {
    auto use = el("button").cls("ppl-btn").text("Use on this machine");
    // The click comes after this function has returned, so the handler keeps its own copies of the
    // callback and the id rather than a reference to person.
    view::on(use, "click", [on_use, id = person.user_id](const Event&) {
      if (on_use) on_use(id);
    });
    card.child(std::move(use));
  }
  return card;
}

// The row itself is the button, so a click anywhere on it chooses the person.
Element identity_picker_row(const Person& person, const OnPerson& on_choose) {
  auto row = el("button").cls("ppl-card idpick-person");
  view::on(row, "click", [on_choose, id = person.user_id](const Event&) {
    if (on_choose) on_choose(id);
  });
  row.child(avatar(person.name, person.avatar, false));
  auto body = el("div").cls("ppl-card-body").child(el("div").cls("ppl-name").text(person.name));
  if (present(person.title)) body.child(el("div").cls("ppl-card-title").text(*person.title));
  row.child(std::move(body));
  return row;
}

// Returns two siblings, the scrim first and the dialog after it, so the dialog is not a child of
// the element whose click closes. The scrim and the cross both call on_close; choosing a person
// calls on_choose alone, which leaves closing to the caller.
std::vector<Node> identity_picker(const std::vector<Person>& people, const std::string& pending_issue_id,
                                  const OnPerson& on_choose, const std::function<void()>& on_close) {
  auto scrim = el("div").cls("syncm-scrim");
  view::on(scrim, "click", [on_close](const Event&) {
    if (on_close) on_close();
  });
  auto close = el("button").cls("syncm-x").attr("title", "Close").text("\xc3\x97");
  view::on(close, "click", [on_close](const Event&) {
    if (on_close) on_close();
  });
  auto dialog = el("div").cls("syncm idpick").attr("data-stop-click", "1");
  dialog.child(el("div").cls("syncm-head").child(el("div").cls("syncm-title").text("Who are you?")).child(std::move(close)));
  dialog.child(el("div").cls("syncm-summary").text("Choose your name to start " + pending_issue_id + "."));
  dialog.child(el("div").cls("syncm-explain").text("This choice is saved only on this computer."));
  auto roster = el("div").cls("ppl-roster");
  for (const auto& p : people) roster.child(identity_picker_row(p, on_choose));
  dialog.child(std::move(roster));
  std::vector<Node> out;
  out.emplace_back(std::move(scrim));
  out.emplace_back(std::move(dialog));
  return out;
}

// The type comes from the file name, not from the bytes. The result starts with "data:image/", the
// prefix avatar_shows_image accepts, so a picked photo shows as a picture at once.
std::string photo_data_address(const PickedPhoto& photo) {
  return "data:" + avatar_mime_type(photo.file_name) + ";base64," + model::workspace::base64_encode(photo.bytes);
}

// ---- the people page --------------------------------------------------------------------

namespace {

// What the page remembers between renders. Handlers capture copies of this struct and set fields
// through them, which relies on copies of a Signal sharing one value. The scope tells a late photo
// callback whether the page is still mounted.
struct PeopleForm {
  view::Scope scope;
  Signal<std::string> user_id;
  Signal<std::string> name;
  Signal<std::string> title;
  Signal<std::string> bio;
  Signal<std::string> avatar;
};

// Returns a pointer into people, valid while that vector lives unchanged, or null when no id
// matches.
const Person* find_person(const std::vector<Person>& people, std::string_view id) {
  for (const auto& p : people)
    if (p.user_id == id) return &p;
  return nullptr;
}

// Null clears every field, which is how "New person" empties the form. Missing title, bio and
// avatar become empty strings. The sets share one batch because together they describe one person.
void fill(const PeopleForm& f, const Person* p) {
  view::batch([&] {
    f.user_id.set(p ? p->user_id : "");
    f.name.set(p ? p->name : "");
    f.title.set(p ? p->title.value_or("") : "");
    f.bio.set(p ? p->bio.value_or("") : "");
    f.avatar.set(p ? p->avatar.value_or("") : "");
  });
}

bool has_text(std::string_view s) { return !core::trim_unicode_whitespace(s).empty(); }

// The value shown comes from the signal at each render, and each input event writes the typed text
// back to it.
Element text_input(const Signal<std::string>& field, const char* placeholder) {
  auto input = el("input").cls("ppl-input").attr("placeholder", placeholder).attr("value", field.get());
  view::on(input, "input", [field](const Event& e) { field.set(e.value); });
  return input;
}

}  // namespace

// The current person fills the form just when the state for instance_key is created; a later
// change of props.current_person_id under the same key leaves the fields alone.
Element people_view(const PeopleViewProps& props, const std::string& instance_key) {
  const Person* initial = props.current_person_id ? find_person(props.people, *props.current_person_id) : nullptr;
  auto& form = detail::local_state<PeopleForm>(instance_key, [initial](view::Scope scope) {
    PeopleForm f{scope, Signal<std::string>(), Signal<std::string>(), Signal<std::string>(), Signal<std::string>(),
                 Signal<std::string>()};
    fill(f, initial);
    return f;
  });
  const std::string user_id = form.user_id.get();
  // Looked up again in each render from the id in the form, so typing a registered id also turns
  // "Register" into "Save" and locks the id field.
  const Person* matched = find_person(props.people, user_id);
  const bool existing = matched != nullptr;
  // Id and name are required and must hold more than spaces; title, bio and photo may stay empty.
  const bool can_save = has_text(user_id) && has_text(form.name.get());

  auto page = el("div").cls("pplview");
  auto close = el("button").cls("pplview-x").attr("title", "Close").text("\xc3\x97");
  view::on(close, "click", [on_close = props.on_close](const Event&) {
    if (on_close) on_close();
  });
  page.child(el("div").cls("pplview-head").child(el("div").cls("pplview-title").text("People")).child(std::move(close)));

  auto f = el("div").cls("ppl-form");
  f.child(el("div").cls("ppl-form-head").text(existing ? "Edit your identity" : "Register yourself"));
  // The list of known people is offered while this machine has no current person and there is
  // somebody to pick.
  if (!props.current_person_id && !props.people.empty()) {
    auto select = el("select").cls("ppl-input");
    auto none = el("option").attr("value", "").text("New person");
    if (!matched) none.attr("selected", "selected");
    select.child(std::move(none));
    for (const auto& p : props.people) {
      auto option = el("option").attr("value", p.user_id).text(p.name + " (" + p.user_id + ")");
      // Compares addresses, not ids: matched points into props.people, so the loop has to take its
      // elements by reference.
      if (matched == &p) option.attr("selected", "selected");
      select.child(std::move(option));
    }
    // Runs after the render, so it holds its own copy of the people. An empty value clears the
    // form; an id that is not in that copy changes nothing.
    view::on(select, "change", [form, people = props.people](const Event& e) {
      if (e.value.empty()) return fill(form, nullptr);
      if (const Person* p = find_person(people, e.value)) fill(form, p);
    });
    f.child(std::move(select));
  }
  auto fields = el("div").cls("ppl-form-fields");
  auto id_input = text_input(form.user_id, "user id (e.g. tolvane)");
  // The id is what identifies a record, so it cannot be edited once it matches one. Where the list
  // is shown, picking "New person" clears and unlocks it.
  if (existing) id_input.attr("disabled", "disabled");
  fields.child(std::move(id_input));
  fields.child(text_input(form.name, "Full name"));
  fields.child(text_input(form.title, "Title (e.g. Founder)"));
  // The large avatar previews the form's current name and photo before anything is saved.
  f.child(el("div").cls("ppl-form-row").child(avatar(form.name.get(), form.avatar.get(), true)).child(std::move(fields)));
  // A textarea carries its value as content, not in a value attribute, so text_input does not fit.
  auto bio = el("textarea").cls("ppl-input ppl-bio").attr("placeholder", "Short bio").text(form.bio.get());
  view::on(bio, "input", [b = form.bio](const Event& e) { b.set(e.value); });
  f.child(std::move(bio));

  auto choose = el("button").cls("ppl-btn").text("Choose photo\xe2\x80\xa6");
  view::on(choose, "click", [form, pick = props.pick_photo](const Event&) {
    if (!pick) return;
    // The photo may arrive after the page is gone. The weak pointer does not keep the scope's node
    // alive, so it can report that.
    std::weak_ptr<view::detail::ScopeNode> alive = form.scope.node();
    pick([form, alive](std::optional<PickedPhoto> photo) {
      // A cancelled dialog, or a page closed meanwhile, changes nothing.
      if (!photo || alive.expired() || !form.scope.alive()) return;
      form.avatar.set(photo_data_address(*photo));
    });
  });
  auto save = el("button").cls("ppl-btn primary").text(existing ? "Save" : "Register");
  if (!can_save) save.attr("disabled", "disabled");
  view::on(save, "click", [form, can_save, on_save = props.on_save](const Event&) {
    // can_save is the value from the render that built this button, and the handler tests it
    // besides the disabled attribute.
    if (!can_save || !on_save) return;
    // Reads the fields at the moment of the click, not as they were at render. Optional fields
    // left blank go out as empty strings.
    auto trimmed = [](const Signal<std::string>& s) { return std::string(core::trim_unicode_whitespace(s.peek())); };
    on_save(model::services::people::PersonForm{trimmed(form.user_id), trimmed(form.name), trimmed(form.title),
                                                trimmed(form.bio), trimmed(form.avatar)});
  });
  f.child(el("div").cls("ppl-form-actions").child(std::move(choose)).child(el("span").cls("grow")).child(std::move(save)));
  page.child(std::move(f));

  // The count, the empty note and the cards come from props, not from the form, so a saved person
  // appears here once the caller renders with a new list.
  page.child(el("div").cls("ppl-roster-head").text("REGISTERED (" + std::to_string(props.people.size()) + ")"));
  if (props.people.empty()) page.child(el("div").cls("ppl-empty").text("No one registered yet. Add yourself above."));
  auto roster = el("div").cls("ppl-roster");
  for (const auto& p : props.people) roster.child(person_card(p, props.on_use));
  page.child(std::move(roster));
  return page;
}

}  // namespace ui::issues
