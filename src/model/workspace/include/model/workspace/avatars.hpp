// People's pictures: a file `<root>/.kavel/avatars/<user_id>.<ext>` and the
// reference "stored:<ext>" in the person's record on disk; a
// "data:<mime>;base64,<bytes>" URL in a loaded workspace.
//
// Store content is outside input: a user id or extension is used in a path
// only when it passes the checks below, pictures are capped in size, and
// nothing outside the avatar folder is ever read or written.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/records/people_record.hpp"

namespace model::workspace {

// Largest picture read or written.
inline constexpr std::size_t kMaxAvatarBytes = std::size_t{5} << 20;

// Letters, digits, '-' and '_' only, not empty.
[[nodiscard]] bool avatar_user_id_usable(std::string_view user_id);
// png, jpg, jpeg, gif or webp in any letter case.
[[nodiscard]] bool avatar_extension_usable(std::string_view extension);

[[nodiscard]] std::filesystem::path avatar_dir(const std::filesystem::path& root);
[[nodiscard]] std::filesystem::path avatar_file_path(const std::filesystem::path& root, std::string_view user_id,
                                                     std::string_view extension);

// "image/jpeg" for jpg/jpeg, image/gif, image/webp, else "image/png" (any
// letter case).
[[nodiscard]] std::string_view avatar_mime_for_extension(std::string_view extension);
// "jpg", "gif", "webp", else "png".
[[nodiscard]] std::string_view avatar_extension_for_mime(std::string_view mime);
// image/png, image/jpeg, image/gif or image/webp: the pictures stored as files.
[[nodiscard]] bool avatar_mime_storable(std::string_view mime);
// A "data:" avatar the save can store (a picture of a storable type, valid
// base64, at most kMaxAvatarBytes), else why not; any other avatar text passes.
[[nodiscard]] core::Status check_avatar_data_url(std::string_view avatar);
// The avatar folder exists and is a real folder, not a link.
[[nodiscard]] bool avatar_dir_usable(const std::filesystem::path& root);

// RFC 4648 standard alphabet with '=' padding; decoding requires canonical
// padding and zero trailing bits.
[[nodiscard]] std::string base64_encode(std::string_view bytes);
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text);

// Stored references become data URLs; an unreadable, oversized or unusable
// one leaves the person without an avatar in this list. Never fails.
void load_avatar_data_url(const std::filesystem::path& root, std::vector<records::PersonRecord>& people);
// Data URLs are written to files and become stored references; one that is
// not a storable picture, cannot be decoded, is too large, or cannot be
// written (the folder is a link, say) stays as it is.
void store_avatar_from_data_url(const std::filesystem::path& root, std::vector<records::PersonRecord>& people);

}  // namespace model::workspace
