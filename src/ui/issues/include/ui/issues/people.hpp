// People as the desktop draws them: the avatar (a picture, a short text
// such as an emoji, or the initials), the cards of the people page, the
// rows of the "Who are you?" picker and the people page with its form.
//
// Pictures: only a "data:image/" address (what a stored avatar becomes when
// the workspace is loaded, and what the photo picker makes) or an address
// of the window's own scheme is shown as an image. Any other address (a web
// or file address from the shared store) would load something from outside
// the page, so it shows the initials instead.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/services/people/people_service.hpp"
#include "ui/view/element.hpp"

namespace ui::issues {

// One registered person as the views show them.
struct Person {
  std::string user_id;
  std::string name;
  std::optional<std::string> title;
  std::optional<std::string> bio;
  std::optional<std::string> avatar;  // a data address once loaded
  bool is_current = false;
  friend bool operator==(const Person&, const Person&) = default;
};

[[nodiscard]] std::vector<Person> people_rows(const std::vector<model::records::PersonRecord>& people,
                                              const std::optional<std::string>& current_person_id);

// "?" for a name without words; the first two characters of a single word;
// else the first characters of the first and last words; upper-cased.
[[nodiscard]] std::string person_initials(std::string_view name);
// "image/jpeg" for jpg/jpeg, "image/webp", "image/gif", else "image/png",
// by the extension after the last "." (ASCII case ignored).
[[nodiscard]] std::string avatar_mime_type(std::string_view file_name);
// The avatar (trimmed of white space) is a picture the page may show.
[[nodiscard]] bool avatar_shows_image(std::string_view avatar);

[[nodiscard]] view::Element avatar(std::string_view name, const std::optional<std::string>& avatar_text, bool big);
[[nodiscard]] view::Element header_avatar(std::string_view name, const std::optional<std::string>& avatar_text);
[[nodiscard]] view::Element rail_person_row(const Person& person);

using OnPerson = std::function<void(const std::string& user_id)>;

[[nodiscard]] view::Element person_card(const Person& person, const OnPerson& on_use);
[[nodiscard]] view::Element identity_picker_row(const Person& person, const OnPerson& on_choose);

// The "Who are you?" dialog before a start: a backdrop and the dialog.
[[nodiscard]] std::vector<view::Node> identity_picker(const std::vector<Person>& people,
                                                      const std::string& pending_issue_id, const OnPerson& on_choose,
                                                      const std::function<void()>& on_close);

// A picture chosen for the form: the file's name and bytes, or none when
// the choice was cancelled.
struct PickedPhoto {
  std::string file_name;
  std::string bytes;
};
// Opens the file dialog and reads the chosen file off the UI thread; `done`
// runs on the UI thread.
using PhotoPicker = std::function<void(std::function<void(std::optional<PickedPhoto>)> done)>;

// "data:{mime};base64,{bytes}" for a picked file.
[[nodiscard]] std::string photo_data_address(const PickedPhoto& photo);

struct PeopleViewProps {
  std::vector<Person> people;
  std::optional<std::string> current_person_id;
  std::function<void(const model::services::people::PersonForm&)> on_save;
  OnPerson on_use;
  std::function<void()> on_close;
  PhotoPicker pick_photo;  // none: "Choose photo…" does nothing
};

// The people page: the register/edit form and the roster. Its fields are
// filled once, when the page is first shown under `instance_key`.
[[nodiscard]] view::Element people_view(const PeopleViewProps& props, const std::string& instance_key = "people-view");

}  // namespace ui::issues
