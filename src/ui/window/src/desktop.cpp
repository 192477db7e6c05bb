/*
 * Runs the desktop window: a GTK window with a WebKit view whose page is served from memory and
 * kept in step with the shell's rendered view. Renders arrive in Desktop::on_render, are gathered
 * as parts and go to the page through send_patch, one call in flight at a time; page events come
 * back through on_message and are dispatched to the host, which may render again. Generation
 * numbers decide whether parts can be applied or the whole body is needed. Raw pointers to the
 * Desktop sit in GTK and WebKit callbacks, so it is kept allocated after the loop ends and its
 * closed flag stops late answers. The host must exist before the page is loaded, as the first body
 * is written into the page.
 */
#include "ui/window/desktop.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "core/json.hpp"
#include "glib_executor.hpp"
#include "x11_check.hpp"
#include "ui/app/shell.hpp"
#include "ui/view/host.hpp"

namespace fs = std::filesystem;

namespace ui::window {

namespace {

constexpr const char* kScheme = "kavel";
// The scheme must be the one registered from kScheme. Here "app" is the host part, so the request
// handler sees the path "/index.html" and looks up "index.html".
constexpr const char* kStartUri = "kavel://app/index.html";

GdkWindowEdge gdk_edge(app::ResizeEdge edge) {
  switch (edge) {
    case app::ResizeEdge::North: return GDK_WINDOW_EDGE_NORTH;
    case app::ResizeEdge::South: return GDK_WINDOW_EDGE_SOUTH;
    case app::ResizeEdge::East: return GDK_WINDOW_EDGE_EAST;
    case app::ResizeEdge::West: return GDK_WINDOW_EDGE_WEST;
    case app::ResizeEdge::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
    case app::ResizeEdge::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
    case app::ResizeEdge::SouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
    case app::ResizeEdge::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
  }
  // Reached only by a value outside the enum. With no default case, the compiler can point out an
  // edge added later without a mapping.
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

bool on_x11(GtkWidget* widget) { return display_is_x11(gtk_widget_get_display(widget)); }

// The GTK window as the shell sees it.
class GtkDesktopWindow final : public app::DesktopWindow {
 public:
  // GTK owns the widgets; these are plain pointers that run_desktop fills in before the shell is
  // built, and the methods below rely on that.
  GtkWidget* window = nullptr;
  WebKitWebView* web = nullptr;
  // An owned copy, replaced at each button press and freed in the destructor. It stays null until
  // the first press.
  GdkEvent* last_press = nullptr;  // the press a drag or resize starts from
  std::map<std::size_t, std::function<void(app::WindowEvent)>> listeners;
  std::size_t next_listener = 0;
  int last_width = 0;
  int last_height = 0;
  // Written by the window-state-event handler, so it follows what the window manager did and not
  // what was asked for.
  bool maximized = false;

  ~GtkDesktopWindow() override {
    if (last_press) gdk_event_free(last_press);
  }

  // Presents the window only if it is shown, not minimised and not already active, so a call to
  // focus does not bring back a window the user has minimised.
  void focus() override {
    if (!gtk_widget_get_visible(window)) return;
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED)) return;
    if (gtk_window_is_active(GTK_WINDOW(window))) return;
    gtk_window_present(GTK_WINDOW(window));
  }
  void set_zoom(double factor) override { webkit_web_view_set_zoom_level(web, factor); }
  [[nodiscard]] app::WindowGeometry geometry() const override {
    app::WindowGeometry g;
    // GTK counts in logical pixels, and the result is in device pixels: a 1200 by 800 window at
    // scale 2 gives 2400 by 1600.
    int scale = gtk_widget_get_scale_factor(window);
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(GTK_WINDOW(window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(window), &w, &h);
    GdkWindow* gdk = gtk_widget_get_window(window);
    bool iconified = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
    g.outer_x = x * scale;
    g.outer_y = y * scale;
    // A minimised window reports a client area of 0 by 0, which lets the caller tell it from a
    // visible one.
    g.client_width = iconified ? 0 : unsigned(w * scale);
    g.client_height = iconified ? 0 : unsigned(h * scale);
    g.scale = scale;
    g.maximized = maximized;
    // Wayland does not tell a client where its window is, so the position is marked as known on
    // X11 alone.
    g.position_known = on_x11(window);
    return g;
  }
  // The window manager takes over the drag and needs the button, screen position and time of the
  // press that started it. Without a press there is nothing to start from, and the call does
  // nothing.
  void begin_move() override {
    if (!last_press) return;
    gtk_window_begin_move_drag(GTK_WINDOW(window), int(last_press->button.button), int(last_press->button.x_root),
                               int(last_press->button.y_root), last_press->button.time);
  }
  void begin_resize(app::ResizeEdge edge) override {
    if (!last_press) return;
    gtk_window_begin_resize_drag(GTK_WINDOW(window), gdk_edge(edge), int(last_press->button.button),
                                 int(last_press->button.x_root), int(last_press->button.y_root),
                                 last_press->button.time);
  }
  void set_cursor(std::string_view name) override {
    // The cursor goes on the web view's own GDK window, which lies over the toplevel's. It does
    // not exist before the widget is realised, hence the null check.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(web));
    if (!gdk) return;
    GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(window), std::string(name).c_str());
    // An unknown name gives a null cursor, and GDK then falls back to the parent window's cursor.
    // The GDK window keeps its own reference, so ours is dropped below.
    gdk_window_set_cursor(gdk, cursor);
    if (cursor) g_object_unref(cursor);
  }
  void minimize() override { gtk_window_iconify(GTK_WINDOW(window)); }
  void run_script(std::string_view js) override {
    // The text is copied because a string_view need not end in a null, which the length -1 relies
    // on. No callback is given, so the script's result and errors are not reported.
    webkit_web_view_evaluate_javascript(web, std::string(js).c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  void toggle_maximized() override {
    // The flag changes when the state event arrives, not here; a second call before that event
    // repeats the first request.
    if (maximized)
      gtk_window_unmaximize(GTK_WINDOW(window));
    else
      gtk_window_maximize(GTK_WINDOW(window));
  }
  // Takes the same route as the window manager's close button: delete-event fires CloseRequested,
  // then the window is destroyed and fires Destroyed.
  void close() override { gtk_window_close(GTK_WINDOW(window)); }
  std::size_t add_listener(std::function<void(app::WindowEvent)> listener) override {
    listeners[next_listener] = std::move(listener);
    // Ids only count up, so the id of a removed listener is not handed out again and a repeated
    // removal cannot hit another listener.
    return next_listener++;
  }
  void remove_listener(std::size_t id) override { listeners.erase(id); }
  void pick_file(std::string_view filter, const std::vector<std::string>& extensions,
                 std::function<void(std::optional<fs::path>)> done) override {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(nullptr, GTK_WINDOW(window), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileFilter* images = gtk_file_filter_new();
    gtk_file_filter_set_name(images, std::string(filter).c_str());
    for (const auto& ext : extensions) {
      gtk_file_filter_add_pattern(images, ("*." + ext).c_str());
      // The patterns are case-sensitive, so each extension is added twice: "png" gives "*.png" and
      // "*.PNG". Only the letters a to z are raised.
      std::string upper = ext;
      for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      gtk_file_filter_add_pattern(images, ("*." + upper).c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), images);
    using Done = std::function<void(std::optional<fs::path>)>;
    // The callback is boxed on the heap because the dialog answers after pick_file has returned.
    // The response handler takes the box back into a unique_ptr, and also drops the one reference
    // to the dialog, which no widget owns.
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                       std::unique_ptr<Done> finish(static_cast<Done*>(data));
                       // Stays empty when the user cancels or the choice has no local file name;
                       // done is called in either case.
                       std::optional<fs::path> chosen;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                           chosen = fs::path(name);
                           g_free(name);
                         }
                       }
                       g_object_unref(dialog);
                       (*finish)(std::move(chosen));
                     }),
                     new Done(std::move(done)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }
  void fire(app::WindowEvent event) {
    // Iterates over a copy, so a listener may add or remove listeners while it runs. One removed
    // during the round is still called in that round.
    auto copy = listeners;
    for (auto& [id, l] : copy) l(event);
  }
};

// The native file choosers, answered on the GTK main loop (the UI thread).
class GtkFileDialogs final : public app::FileDialogs {
 public:
  GtkWidget* parent = nullptr;

  void pick_folder(std::optional<std::string> title, app::DialogAnswer answer) override {
    run(gtk_file_chooser_native_new(title ? title->c_str() : nullptr, GTK_WINDOW(parent),
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr),
        std::move(answer));
  }
  // The filter narrows what the dialog lists. The chosen path is passed on just as GTK reports it.
  void save_file(std::string title, std::string proposed, std::string filter_name, std::string extension,
                 app::DialogAnswer answer) override {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(parent),
                                                                GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), proposed.c_str());
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, filter_name.c_str());
    gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    run(chooser, std::move(answer));
  }

 private:
  // Takes over the caller's reference to the chooser and the answer callback. Both are released in
  // the response handler, so that handler has to run once per dialog; the answer is empty on
  // cancel.
  static void run(GtkFileChooserNative* chooser, app::DialogAnswer answer) {
    auto* held = new app::DialogAnswer(std::move(answer));
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                       std::unique_ptr<app::DialogAnswer> done(static_cast<app::DialogAnswer*>(data));
                       std::optional<fs::path> chosen;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                           chosen = fs::path(file);
                           g_free(file);
                         }
                       }
                       g_object_unref(dialog);
                       (*done)(std::move(chosen));
                     }),
                     held);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }
};

// All state of one open window. Its address is handed out as a raw callback argument, so it must
// not move. Its callbacks run on the GTK main loop, which is why the flags below need no lock.
struct Desktop {
  fs::path root;
  GtkFileDialogs dialogs;
  DesktopOptions options;
  GlibExecutor executor;
  view::Scope scope;
  GtkDesktopWindow window;
  std::unique_ptr<view::ViewHost> host;
  // Set when the page's script reports "ready"; until then there is nobody to receive a patch, and
  // renders only gather.
  bool page_ready = false;
  // The highest event number received from the page. It goes back with each patch as "answered",
  // so the page can tell which of its events the body already reflects.
  std::uint64_t handled_seq = 0;
  // What the page holds: the generation of the last body or parts sent. The
  // parts of later renders chain onto it; a gap, a page that could not apply
  // them or a page that just loaded takes the whole body.
  std::uint64_t sent_generation = 0;
  bool need_full = true;
  // The gathered parts lead from generation pending_base to pending_to. Both mean something only
  // while pending is true.
  std::uint64_t pending_base = 0;
  std::uint64_t pending_to = 0;
  bool pending = false;
  std::vector<view::PatchPart> pending_parts;
  // While one call to the page is unanswered, further sends just set patch_waiting, and the answer
  // then starts a single send with all that has gathered.
  bool patch_in_flight = false;
  bool patch_waiting = false;
  DesktopOptions::Control control;
  GMainLoop* loop = nullptr;
  // Set once the loop has ended: callbacks that arrive later (in another
  // window's loop) touch nothing of this one, nor the caller's options.
  bool closed = false;

  // Adds one render to the gathered range and tries to send it. With the page at generation 5 and
  // a call in flight, renders 6 and 7 give base 5 and end 7, and their parts later go out
  // together.
  void on_render(const view::Patch& patch) {
    if (!pending) {
      pending = true;
      // Parts describe the step from the previous render, so the page must hold generation - 1 for
      // them to fit.
      pending_base = patch.generation - 1;
    } else if (pending_to + 1 != patch.generation) {
      need_full = true;
    }
    pending_to = patch.generation;
    if (patch.full)
      need_full = true;
    else
      pending_parts.insert(pending_parts.end(), patch.parts.begin(), patch.parts.end());
    send_patch();
  }

  void send_patch() {
    // The host is null while its constructor makes the first render. That render stays pending
    // until the page is ready.
    if (!page_ready || !host) return;
    if (patch_in_flight) {
      patch_waiting = true;
      return;
    }
    // The whole body goes when it was asked for, when the parts do not start at what the page
    // holds, or when the gathered parts are larger than the body itself.
    bool full = need_full || (pending && pending_base != sent_generation) ||
                view::patch_parts_size(pending_parts) > host->html().size();
    if (!full && !pending) return;
    // The gathered state is emptied before the call, so renders that arrive during it start a new
    // range.
    std::vector<view::PatchPart> parts = std::exchange(pending_parts, {});
    pending = false;
    need_full = false;
    // A render that changed nothing visible needs no call, but the generation must still move on,
    // or the next parts would seem to follow a gap.
    if (!full && parts.empty()) {
      sent_generation = pending_to;
      return;
    }
    // Recorded at sending, not at the answer, so later renders can chain onto it; a failed call
    // makes up for this by asking for the whole body.
    sent_generation = full ? host->generation() : pending_to;
    patch_in_flight = true;
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    const char* body = nullptr;
    std::string json;
    if (full) {
      // Each entry becomes a JavaScript variable of that name in the function body below, so the
      // names here and there must match.
      g_variant_dict_insert(&args, "html", "s", host->html().c_str());
      body = "return window.kavelPatch(html, answered);";
    } else {
      json = view::patch_parts_json(parts);
      g_variant_dict_insert(&args, "parts", "s", json.c_str());
      body = "return window.kavelPatchParts(parts, answered);";
    }
    // Sent as a double, the number type of JavaScript, which holds whole numbers exactly up to
    // 2^53.
    g_variant_dict_insert(&args, "answered", "d", double(handled_seq));
    // The html is copied now because the host may have rendered again by the time the page
    // answers. Without an on_patched callback the copy is left out.
    auto* sent = new std::pair<Desktop*, std::string>(this, options.on_patched ? host->html() : std::string());
    webkit_web_view_call_async_javascript_function(
        window.web, body, -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::pair<Desktop*, std::string>> done(static_cast<std::pair<Desktop*, std::string>*>(data));
          GError* error = nullptr;
          // Finished even for a closed window, so that the value or error is collected and
          // released.
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
          bool resync = false;
          if (value) {
            if (jsc_value_is_string(value)) {
              char* text = jsc_value_to_string(value);
              resync = std::string_view(text) == "resync";
              g_free(text);
            }
            g_object_unref(value);
          }
          Desktop* self = done->first;
          // After the loop has ended only the error is freed. Reading closed is still valid
          // because the Desktop is not deallocated.
          if (self->closed) {
            if (error) g_error_free(error);
            return;
          }
          // Must be cleared before send_patch below, which would otherwise just mark itself as
          // waiting, with no answer due to wake it.
          self->patch_in_flight = false;
          if (error) {
            if (self->options.log) self->options.log(std::string("kavel: page patch failed: ") + error->message);
            g_error_free(error);
            // After a failed call it is unknown what the page now holds, so it counts as a request
            // for the whole body.
            resync = true;
          } else if (!resync && self->options.on_patched) {
            self->options.on_patched(done->second);
          }
          if (resync) {
            // Setting both flags makes the block below send at once, even if no render has come in
            // since.
            self->need_full = true;
            self->patch_waiting = true;
          }
          if (self->patch_waiting) {
            self->patch_waiting = false;
            self->send_patch();
          }
        },
        sent);
  }

  void on_message(const std::string& text) {
    auto parsed = core::parse_json(text);
    // Text that is not a JSON object is dropped without an answer.
    if (!parsed || !parsed->is_object()) return;
    const auto& m = *parsed;
    std::string op = m.value("op", "");
    if (op == "ready") {
      page_ready = true;
      // A page that has just loaded holds nothing the parts could be applied to; this also covers
      // a later reload, which reports ready again.
      need_full = true;
      send_patch();
      if (options.on_ready) {
        // Moved out and cleared first, so a second "ready" does not call it again; a moved-from
        // std::function is not certain to be empty by itself.
        auto ready = std::move(options.on_ready);
        options.on_ready = nullptr;
        ready(control);
      }
      return;
    }
    if (op != "event" || !host) return;
    view::Event event;
    event.type = m.value("type", "");
    event.value = m.value("value", "");
    event.key = m.value("key", "");
    event.checked = m.value("checked", false);
    event.scroll_top = m.value("scrollTop", 0.0);
    event.scroll_height = m.value("scrollHeight", 0.0);
    event.client_height = m.value("clientHeight", 0.0);
    event.delta_x = m.value("deltaX", 0.0);
    event.delta_y = m.value("deltaY", 0.0);
    event.in_field = m.value("inField", false);
    auto seq = m.value("seq", 0.0);
    // Noted before the dispatch, so that a patch sent from within it already carries this event's
    // number. The max keeps the count from going back, and a missing number, read as 0, leaves it
    // alone.
    if (seq > 0) handled_seq = std::max(handled_seq, std::uint64_t(seq));
    std::string id = m.value("id", "");
    if (!host->dispatch(id, event)) {  // a stale id: the whole body, so the page catches up
      need_full = true;
      send_patch();
    }
  }
};

// Answers one request for the page's scheme from the built-in files. A path with no file ends as a
// not-found error, which WebKit reports as a failed load.
void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* desktop = static_cast<Desktop*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  auto file = page_file(path);
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page file %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The first body goes into the page itself, so the first paint already
  // shows the launch screen.
  GInputStream* stream = nullptr;
  gint64 size = 0;
  if (path == "index.html" && desktop->host) {
    std::string page(file->bytes);
    auto at = page.find("<!--kavel:body-->");
    // 17 is the length of the marker text, so the whole comment is replaced by the body. If the
    // marker is missing, the page goes out as it is.
    if (at != std::string::npos) page.replace(at, 17, desktop->host->html());
    size = gint64(page.size());
    // The stream is read after this function has returned, so the local string is copied and
    // g_free releases the copy.
    stream = g_memory_input_stream_new_from_data(g_memdup2(page.data(), page.size()), size, g_free);
  } else {
    size = gint64(file->bytes.size());
    // Here nothing is copied or freed: the bytes are part of the program and outlive the stream.
    stream = g_memory_input_stream_new_from_data(file->bytes.data(), size, nullptr);
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, std::string(file->content_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(content_security_policy()).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // With headers set, the response's type comes from them alone.
  soup_message_headers_append(headers, "Content-Type", std::string(file->content_type).c_str());
  // The response takes over the headers, so they are not released here, unlike the response and
  // the stream below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Decides navigations and new windows; for other decisions FALSE leaves WebKit to its default. Of
// the three verdicts only Load lets the view go on, and only in the same window; the rest end in
// the ignore at the bottom.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  switch (judge_navigation(uri ? uri : "")) {
    case NavigationVerdict::Load:
      if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) break;
      webkit_policy_decision_use(decision);
      return TRUE;
    case NavigationVerdict::OpenExternally:
      // A web link opens in the system browser only after a user action, so a script cannot start
      // the browser by itself. Either way the view stays on its page.
      if (webkit_navigation_action_is_user_gesture(action)) g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
      break;
    case NavigationVerdict::Refuse:
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

core::Status run_desktop(const fs::path& root, DesktopOptions options) {
  // Without a display GTK is not started at all: a failed start still sets
  // up much of it.
  const char* display = g_getenv("DISPLAY");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  bool some_display = (display && *display) || (wayland && *wayland);
  // gtk_init_check reports a display that cannot be opened, where gtk_init would end the program.
  if (!some_display || !gtk_init_check(nullptr, nullptr))
    return core::fail(std::string("cannot open the desktop window: no display (DISPLAY=") + (display ? display : "") +
                      ")");
  // On the heap, because d goes into many callbacks and some may still arrive after this function
  // has returned.
  auto desktop = std::make_unique<Desktop>();
  Desktop* d = desktop.get();
  d->root = root;
  d->options = std::move(options);
  d->scope = view::Scope::root(d->executor);

  // The window, sized and placed as it was left; the saved maximised state
  // and theme are not applied here (the dashboard takes its theme itself).
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  d->window.window = window;
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_title(GTK_WINDOW(window), "Kavel");
  auto saved = app::load_window_state(root);
  gtk_window_set_default_size(GTK_WINDOW(window), int(saved ? saved->width : app::kDefaultWidth),
                              int(saved ? saved->height : app::kDefaultHeight));
  // Wayland gives a client no say in where its window goes, so the saved position is used on X11
  // alone.
  if (saved && on_x11(window)) gtk_window_move(GTK_WINDOW(window), int(saved->x), int(saved->y));

  // An ephemeral context keeps cookies, cache and storage in memory and writes none of it to disk.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, kScheme, serve_page, d, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), kScheme);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Page scripts reach this as window.webkit.messageHandlers.bridge. The name must be the same as
  // the detail in the signal name below.
  webkit_user_content_manager_register_script_message_handler(content, "bridge");
  g_signal_connect(content, "script-message-received::bridge",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                     JSCValue* value = webkit_javascript_result_get_js_value(result);
                     if (!jsc_value_is_string(value)) return;
                     char* text = jsc_value_to_string(value);
                     static_cast<Desktop*>(data)->on_message(text);
                     g_free(text);
                   }),
                   d);
  // Built through g_object_new because both the context and the content manager can be set only at
  // construction.
  auto* web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                           content, nullptr));
  d->window.web = web;
  WebKitSettings* settings = webkit_web_view_get_settings(web);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // A toplevel cannot be made smaller than its child asks for, so this also sets the window's
  // smallest size.
  gtk_widget_set_size_request(GTK_WIDGET(web), int(app::kMinWidth), int(app::kMinHeight));
  g_signal_connect(web, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(web, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                       WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  // GTK owns the event only for the length of the handler, so a copy is kept for begin_move and
  // begin_resize. FALSE lets the web view handle the click as well. The data is &d->window here
  // and d in other handlers; the cast inside must match, since gpointer carries no type.
  g_signal_connect(web, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent* event, gpointer data) -> gboolean {
                     auto* w = static_cast<GtkDesktopWindow*>(data);
                     if (w->last_press) gdk_event_free(w->last_press);
                     w->last_press = gdk_event_copy(event);
                     return FALSE;
                   }),
                   &d->window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web));
  g_signal_connect(web, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) -> gboolean {
                     auto* self = static_cast<Desktop*>(data);
                     if (self->options.log)
                       self->options.log(std::string("kavel: the window's page did not load (") + (uri ? uri : "") +
                                         "): " + (error ? error->message : "unknown error"));
                     return FALSE;
                   }),
                   d);
  g_signal_connect(web, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
                     auto* self = static_cast<Desktop*>(data);
                     if (self->options.log)
                       self->options.log("kavel: the window's page process ended (reason " +
                                         std::to_string(int(reason)) + ")");
                   }),
                   d);

  g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* e, gpointer data) -> gboolean {
                     auto* w = static_cast<GtkDesktopWindow*>(data);
                     // An event that both moves and resizes counts as Resized. The last size
                     // starts at 0 by 0, so the first event counts as Resized too.
                     bool resized = e->width != w->last_width || e->height != w->last_height;
                     w->last_width = e->width;
                     w->last_height = e->height;
                     w->fire(resized ? app::WindowEvent::Resized : app::WindowEvent::Moved);
                     // FALSE lets GTK's own handler run, which it needs to lay out the window at
                     // the new size.
                     return FALSE;
                   }),
                   &d->window);
  g_signal_connect(window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer data) -> gboolean {
                     static_cast<GtkDesktopWindow*>(data)->maximized =
                         (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
                     return FALSE;
                   }),
                   &d->window);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<GtkDesktopWindow*>(data)->fire(app::WindowEvent::CloseRequested);
                     // FALSE goes on to GTK's default, which destroys the window. Listeners hear
                     // of the close but cannot stop it.
                     return FALSE;
                   }),
                   &d->window);
  d->loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<Desktop*>(data);
                     // Listeners are told while the host and scope still exist; their teardown
                     // starts after g_main_loop_run has returned.
                     self->window.fire(app::WindowEvent::Destroyed);
                     g_main_loop_quit(self->loop);
                   }),
                   d);

  d->control.close = [d] { gtk_window_close(GTK_WINDOW(d->window.window)); };
  d->control.run_script = [d](std::string_view js) {
    webkit_web_view_evaluate_javascript(d->window.web, std::string(js).c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  };
  d->control.snapshot = [d](std::function<void(core::Result<std::string>)> done) {
    using Pending = std::pair<Desktop*, std::function<void(core::Result<std::string>)>>;
    auto* boxed = new Pending(d, std::move(done));
    webkit_web_view_get_snapshot(
        d->window.web, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          auto* cb = &pending->second;
          GError* error = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), result, &error);
          // Once the window is closed the caller's callback is not called, because what it refers
          // to may be gone.
          if (pending->first->closed) {
            if (error) g_error_free(error);
            if (surface) cairo_surface_destroy(surface);
            return;
          }
          if (!surface) {
            std::string why = error ? error->message : "no snapshot";
            if (error) g_error_free(error);
            (*cb)(core::fail("snapshot failed: " + why));
            return;
          }
          std::string png;
          // Cairo hands over the PNG in pieces, and the writer appends each one to the string.
          cairo_surface_write_to_png_stream(
              surface,
              [](void* closure, const unsigned char* bytes, unsigned int length) -> cairo_status_t {
                static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes), length);
                return CAIRO_STATUS_SUCCESS;
              },
              &png);
          cairo_surface_destroy(surface);
          (*cb)(std::move(png));
        },
        boxed);
  };

  // The shell, rendered before the page loads so its first body is inline.
  app::ShellEnv env;
  // The shell gets plain pointers to the window and dialogs inside the Desktop, which outlives the
  // scope the shell is built in.
  env.window = &d->window;
  d->dialogs.parent = window;
  env.dialogs = &d->dialogs;
  env.log = d->options.log;
  env.start_services = d->options.start_services;
  env.setup_ready = d->options.setup_ready;
  env.run_setup = d->options.run_setup;
  env.now_ms = [] {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which would turn into a huge number as
    // unsigned; it is raised to 0.
    return std::uint64_t(std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
  };
  auto root_view = app::make_app_root(d->scope, env);
  // The constructor already renders and calls on_render, before d->host is assigned. send_patch
  // returns early then, and the first patch waits for the page's "ready".
  d->host = std::make_unique<view::ViewHost>(d->scope, root_view, [d](const view::Patch& patch) { d->on_render(patch); });

  webkit_web_view_load_uri(web, kStartUri);
  gtk_widget_show_all(window);
  g_main_loop_run(d->loop);

  // Set before anything is torn down, so that no late callback uses the host or the widgets, which
  // are already destroyed.
  d->closed = true;
  d->host.reset();
  d->scope.dispose();
  g_main_loop_unref(d->loop);
  // The web view held its own references to these two; this drops the ones from their creation.
  g_object_unref(content);
  g_object_unref(context);
  // Callbacks still queued (a page patch WebKit answers late, a result the
  // blocking pool posts after the loop ended) hold pointers into the
  // desktop: it stays allocated, and reachable, for the life of the process.
  d->options = {};
  // A test may still hold a pointer to the control handle. The memory stays valid, but its
  // functions are empty from here on.
  d->control = {};
  static auto* finished = new std::vector<std::unique_ptr<Desktop>>();  // never destroyed
  finished->push_back(std::move(desktop));
  return {};
}

}  // namespace ui::window
