// The native file dialogs the desktop asks for: a folder picker and a
// save-file dialog with a proposed name and one filter. Each answers later,
// on the UI thread, with the chosen path or nothing (cancelled, closed).
// The window implements it; tests answer from a script.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ui::app {

using DialogAnswer = std::function<void(std::optional<std::filesystem::path>)>;

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  virtual void pick_folder(std::optional<std::string> title, DialogAnswer answer) = 0;
  virtual void save_file(std::string title, std::string proposed_name, std::string filter_name,
                         std::string extension, DialogAnswer answer) = 0;
};

}  // namespace ui::app
