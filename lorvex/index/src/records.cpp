/*
 * Supplies the fixed wording and number handling that index records share. The three definition
 * functions map a role or tag to one English sentence, widen_shortest turns a float into the
 * double its JSON text reads as, and serialize_coverage_status writes a status as a named JSON
 * member. None of them keeps state between calls, so they can be called in any order.
 */
#include "lorvex_index/records.hpp"

#include <charconv>

#include "lorvex_index/toml_form.hpp"

namespace lorvex {

double widen_shortest(float value) {
  std::string text = core::format_json_f32(value);
  double out = 0.0;
  // The result code is not looked at: text that does not parse as a number leaves out at 0.0.
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}

// The views returned here and by the two functions below point at string literals, so callers may
// keep them for the life of the program.
std::string_view file_role_definition(FileRole role) {
  switch (role) {
    case FileRole::Model: return "Primary domain model or state-holding data structure.";
    case FileRole::Controller: return "Coordinates commands, events, or request handling.";
    case FileRole::Rendering: return "Produces visual output or drawing behavior.";
    case FileRole::View: return "Represents a reusable UI view or presentation component.";
    case FileRole::Dialog: return "Implements dialog-oriented interaction flow.";
    case FileRole::Config: return "Defines configuration loading or configuration schema behavior.";
    case FileRole::OsIntegration: return "Bridges the application to OS-specific APIs or services.";
    case FileRole::Utility: return "Provides cross-cutting helper logic without owning core flow.";
    case FileRole::Bootstrap: return "Initializes the application or wires subsystem startup.";
    case FileRole::BuildOnly: return "Supports the build toolchain rather than runtime behavior.";
  }
  // Reached only by a value outside the listed roles. With no default case, compilers that check
  // switches over enums can point out a role added without a sentence.
  return {};
}

std::string_view surface_tag_definition(SurfaceTag tag) {
  switch (tag) {
    case SurfaceTag::Filesystem: return "Touches filesystem paths, files, or directory traversal.";
    case SurfaceTag::Shell: return "Integrates with shell commands, shell UX, or command launch surfaces.";
    case SurfaceTag::Clipboard: return "Reads from or writes to the system clipboard.";
    case SurfaceTag::HttpHandler: return "Implements HTTP request handling or web endpoint logic.";
    case SurfaceTag::Database: return "Interacts with database services or ORMs.";
    case SurfaceTag::ExternalApi: return "Makes outbound calls to external HTTP APIs or services.";
    case SurfaceTag::Template: return "Uses template engines for rendering output.";
    case SurfaceTag::CppNtfs: return "C++/Win32 corpus: uses NTFS-specific filesystem semantics or metadata.";
    case SurfaceTag::CppWin32: return "C++/Win32 corpus: touches Win32 platform APIs or Windows-native handles.";
    case SurfaceTag::CppGdi: return "C++/Win32 corpus: uses GDI drawing primitives or related graphics APIs.";
    case SurfaceTag::CppControl: return "C++/MFC corpus: represents or manipulates MFC widget/control surfaces.";
    case SurfaceTag::CppView: return "C++/MFC corpus: represents an MFC CView-level presentation surface.";
    case SurfaceTag::CppDialog: return "C++/MFC corpus: represents an MFC CDialog interaction surface.";
    case SurfaceTag::CppDocument: return "C++/MFC corpus: represents an MFC CDocument editing surface.";
    case SurfaceTag::CppFrame: return "C++/MFC corpus: represents an MFC CFrameWnd application chrome surface.";
  }
  return {};
}

std::string_view quality_tag_definition(QualityTag tag) {
  switch (tag) {
    case QualityTag::Undocumented: return "Has public symbols without documentation.";
    case QualityTag::ComplexFlow: return "Contains functions with high cognitive complexity.";
    // The dash is not an ASCII character, so in UTF-8 the view's size is larger than its count of
    // characters.
    case QualityTag::ErrorBoundary: return "Concentrated error handling — many panic, swallow, or propagation sites.";
    case QualityTag::ConcurrencyHeavy: return "Uses multiple concurrency primitives (async, locks, spawn).";
    case QualityTag::SyntaxDegraded: return "Parse errors detected — semantic analysis may be incomplete.";
  }
  return {};
}

// Adds one member, key first and then value, so the writer must stand inside an open object.
void serialize_coverage_status(core::JsonWriter& writer, std::string_view key, CoverageStatus status) {
  writer.key(key);
  writer.string(core::json_enum_text(status));
}

}  // namespace lorvex
