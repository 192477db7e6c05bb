/*
 * Checks the way avatar pictures move between data URLs in person records and picture files named
 * by "stored:" references. Loading turns references into data URLs and storing does the reverse,
 * both by editing the records in place. Each test works on files in its own temporary folder or on
 * plain strings, and the refusals matter as much as the round trips: a picture that cannot be
 * stored has to stay in its record.
 */
#include "model/workspace/avatars.hpp"

#include <gtest/gtest.h>

#include "workspace_fixture.hpp"

namespace {
using namespace workspace_test;

TEST(Avatars, Base64RoundTripsAndRefusesNonCanonicalText) {
  // The last pair gives its length explicitly, because a string built from the bare literal would
  // end at the leading NUL.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xff", 2), "AP8="}};
  for (const auto& [bytes, text] : pairs) {
    EXPECT_EQ(model::workspace::base64_encode(bytes), text);
    EXPECT_EQ(model::workspace::base64_decode(text), bytes) << text;
  }
  // "Zh==" and "Zm9=" have the right length and padding but carry set bits that no byte uses: a
  // lenient decoder would read "Zh==" as "f", just like "Zg==". Refusing them leaves one valid
  // text for each byte string.
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "Zg==Zg==", "Zm9v!A==", "===="})
    EXPECT_FALSE(model::workspace::base64_decode(bad).has_value()) << bad;
}

TEST(Avatars, StoredReferencesAndDataUrls) {
  TempDir tmp;
  const fs::path root = tmp.path();
  spit(model::workspace::avatar_file_path(root, "ana", "jpeg"), "JPG");
  spit(model::workspace::avatar_file_path(root, "bo", "PNG"), "PNGBYTES");
  // Lies where the id "../secret" would lead from an avatar folder directly under .kavel. If the
  // id were joined to the path unchecked, people[3] would come back with this content instead of
  // no avatar.
  spit(root / ".kavel/secret.png", "SECRET");
  auto person = [](std::string id, std::optional<std::string> avatar) {
    model::records::PersonRecord p;
    p.user_id = std::move(id);
    p.avatar = std::move(avatar);
    return p;
  };
  std::vector<model::records::PersonRecord> people = {
      person("ana", "stored:jpeg"),       person("bo", "stored:PNG"),
      person("cy", "stored:png"),         person("../secret", "stored:png"),
      person("dee", "stored:../../x"),    person("eve", "https://example.com/a.png"),
  };
  // A reference that cannot be loaded is cleared, while a value that is no "stored:" reference,
  // such as eve's link, passes through unchanged.
  model::workspace::load_avatar_data_url(root, people);
  EXPECT_EQ(people[0].avatar, "data:image/jpeg;base64," + model::workspace::base64_encode("JPG"));
  EXPECT_EQ(people[1].avatar, "data:image/png;base64," + model::workspace::base64_encode("PNGBYTES"));
  EXPECT_FALSE(people[2].avatar.has_value());  // file missing
  EXPECT_FALSE(people[3].avatar.has_value());  // id unusable in a path
  EXPECT_FALSE(people[4].avatar.has_value());  // extension unusable
  EXPECT_EQ(people[5].avatar, "https://example.com/a.png");

  std::vector<model::records::PersonRecord> saving = {
      people[0],
      person("svg", "data:image/svg+xml;base64," + model::workspace::base64_encode("<svg/>")),
      person("raw", "data:image/png,plain"),
      person("bad", "data:image/png;base64,Zg"),
      person("../up", "data:image/png;base64,Zg=="),
  };
  // The four refused records differ in their reason: a type that is not stored, no base64 marker,
  // missing padding, and an id that cannot be used in a path. Each keeps its data URL, so a
  // refusal loses no picture.
  model::workspace::store_avatar_from_data_url(root, saving);
  // The extension follows from the media type and not from the earlier file: ana was loaded from a
  // .jpeg and is saved as .jpg.
  EXPECT_EQ(saving[0].avatar, "stored:jpg");
  EXPECT_EQ(slurp(model::workspace::avatar_file_path(root, "ana", "jpg")), "JPG");
  // Only the four picture types become files: an SVG is never written as a png.
  EXPECT_EQ(saving[1].avatar, "data:image/svg+xml;base64," + model::workspace::base64_encode("<svg/>"));
  EXPECT_FALSE(fs::exists(model::workspace::avatar_file_path(root, "svg", "png")));
  EXPECT_EQ(saving[2].avatar, "data:image/png,plain");
  EXPECT_EQ(saving[3].avatar, "data:image/png;base64,Zg");
  EXPECT_EQ(saving[4].avatar, "data:image/png;base64,Zg==");
  EXPECT_FALSE(fs::exists(root / ".kavel/up.png"));

  // A second save of the same picture gives the same reference and bytes.
  std::vector<model::records::PersonRecord> again = {people[0]};
  model::workspace::store_avatar_from_data_url(root, again);
  EXPECT_EQ(again[0].avatar, "stored:jpg");

  // Oversized pictures are neither read nor written.
  spit(model::workspace::avatar_file_path(root, "big", "png"), std::string(model::workspace::kMaxAvatarBytes + 1, 'x'));
  // The file is one byte over the limit while its id and extension are valid, so size is the only
  // reason left for clearing the avatar.
  std::vector<model::records::PersonRecord> big = {person("big", "stored:png")};
  model::workspace::load_avatar_data_url(root, big);
  EXPECT_FALSE(big[0].avatar.has_value());
}

TEST(Avatars, AFolderThatIsALinkIsNeitherReadNorWritten) {
  TempDir tmp;
  const fs::path root = tmp.path() / "repo";
  const fs::path elsewhere = tmp.path() / "elsewhere";
  spit(elsewhere / "ana.png", "OUTSIDE");
  fs::create_directories(root / ".kavel");
  // The avatar folder itself is the link; the picture behind it is an ordinary file with a
  // matching name, so a load that followed the link would succeed.
  fs::create_directory_symlink(elsewhere, model::workspace::avatar_dir(root));
  model::records::PersonRecord ana;
  ana.user_id = "ana";
  ana.avatar = "stored:png";
  std::vector<model::records::PersonRecord> people = {ana};
  model::workspace::load_avatar_data_url(root, people);
  EXPECT_FALSE(people[0].avatar.has_value());
  // A valid picture for a valid id, which leaves the linked folder as the only ground for refusing
  // the write.
  people[0].avatar = "data:image/png;base64," + model::workspace::base64_encode("NEW");
  model::workspace::store_avatar_from_data_url(root, people);
  EXPECT_EQ(slurp(elsewhere / "ana.png"), "OUTSIDE");
  EXPECT_TRUE(people[0].avatar->starts_with("data:"));
}

TEST(Avatars, TheSaveTellsWhichPicturesItCannotStore) {
  const std::string big(model::workspace::kMaxAvatarBytes + 3, 'x');
  // The second string is the expected error, with an empty one meaning accepted. An empty avatar
  // and an emoji pass because they are not data URLs at all.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"\xf0\x9f\xa6\x8a", ""},
      {"data:image/webp;base64," + model::workspace::base64_encode("RIFF"), ""},
      {"data:image/svg+xml;base64,PHN2Zy8+",
       "Avatar picture of type 'image/svg+xml' cannot be stored: use a png, jpg, gif or webp picture."},
      {"data:text/html,<b>", "Avatar picture of type 'text/html' cannot be stored: use a png, jpg, gif or webp picture."},
      {"data:image/png;base64,Zg", "Avatar picture of type 'image/png' is not valid base64 data."},
      {"data:image/png;base64," + model::workspace::base64_encode(big),
       "Avatar picture of " + std::to_string(big.size()) + " bytes is larger than the " +
           std::to_string(model::workspace::kMaxAvatarBytes) + " bytes a picture may have."},
  };
  // The avatar is cut to 40 characters so that a failure on the oversized picture does not print
  // all of it.
  for (const auto& [avatar, error] : cases) {
    auto checked = model::workspace::check_avatar_data_url(avatar);
    EXPECT_EQ(checked ? std::string() : checked.error().text(), error) << avatar.substr(0, 40);
  }
}

}  // namespace
