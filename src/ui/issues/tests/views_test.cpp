// The issue views mounted in a host without a browser: events go in by
// handler id, as the page sends them, and the tree is read back by class,
// text and attribute.
#include <gtest/gtest.h>

#include <chrono>

#include "ui/issues/inspector.hpp"
#include "ui/issues/issue_form.hpp"
#include "ui/issues/issue_modal.hpp"
#include "ui/issues/people.hpp"
#include "ui/view/host.hpp"

namespace ui::issues {
namespace {

using namespace std::chrono_literals;
using view::Element;
using view::text_content;
using Texts = std::vector<std::string>;

// Mounts `render` in a host; `props` changes re-render it.
template <class Props>
class Mounted {
 public:
  // The closure reads `props.get()` each time the host renders, so the view depends on the signal
  // and `props.update` redraws it. It captures `this`, which ties the host to this object's
  // lifetime.
  Mounted(Props initial, std::function<view::Node(const Props&)> render) : props(std::move(initial)) {
    host = std::make_unique<view::ViewHost>(scope, [this, render] { return render(props.get()); }, nullptr);
  }
  // The host goes first because its render closure reads `props` and its work belongs to `scope`.
  // Disposing of the scope comes next, while the executor is still alive.
  ~Mounted() {
    host.reset();
    scope.dispose();
  }
  // The pointers lead into the tree the host holds now. An event or a props change may rebuild
  // that tree, so look elements up again afterwards instead of keeping them.
  [[nodiscard]] std::vector<const Element*> all(std::string_view cls) const {
    return view::find_by_class(host->tree(), cls);
  }
  // Expects exactly one match, but does not stop the test otherwise. With several matches it
  // records a failure and returns the first; with none it returns an empty element, so the checks
  // that follow fail without reading past the vector.
  [[nodiscard]] const Element& one(std::string_view cls) const {
    auto found = all(cls);
    EXPECT_EQ(found.size(), 1u) << cls;
    // Static, so the returned reference outlives the call.
    static Element none;
    return found.empty() ? none : *found[0];
  }
  // Compares the whole joined text of the element, not a part of it, and returns the first match.
  // A null result can be passed on to `fire`, which then does nothing.
  [[nodiscard]] const Element* with_text(std::string_view cls, std::string_view text) const {
    for (const auto* e : all(cls))
      if (text_content(*e) == text) return e;
    return nullptr;
  }
  // Plays one browser event. The handler id is read from the element's own attribute, so firing on
  // a child does not look for a handler on its parents. It returns false for a null element or a
  // missing handler. Most tests ignore that and check the call log instead, where an event that
  // went nowhere shows up as a missing entry.
  bool fire(const Element* e, std::string_view type, std::string value = {}, std::string key = {}) {
    if (!e) return false;
    // For "click" this looks up `data-on-click`, whose value is the id that `dispatch` expects.
    const std::string* id = e->find_attr("data-on-" + std::string(type));
    if (!id) return false;
    bool done = host->dispatch(*id, view::Event{std::string(type), std::move(value), std::move(key), false});
    // Runs work the handler queued for now, so the tree and the logs are settled when `fire`
    // returns. Timers that are not yet due need `executor.advance`.
    executor.run_ready();
    return done;
  }
  bool fire(const Element& e, std::string_view type, std::string value = {}, std::string key = {}) {
    return fire(&e, type, std::move(value), std::move(key));
  }

  // The member order matters: the scope is built from the executor and the host from the scope,
  // and C++ destroys them in the reverse order.
  view::FakeExecutor executor;
  view::Scope scope = view::Scope::root(executor);
  view::Signal<Props> props;
  std::unique_ptr<view::ViewHost> host;
};

// Skips text nodes and returns the first child that is an element. With no such child it records a
// failure and returns an empty static element, so the caller can go on.
const Element& first_child(const Element& e) {
  for (const auto& c : e.children)
    if (const auto* child = std::get_if<Element>(&c)) return *child;
  static Element none;
  ADD_FAILURE() << "no child element";
  return none;
}

// Returns "(none)" for a missing attribute, which keeps it apart from one that is present but
// empty. The people page test relies on this when it expects a cleared name field to have the
// value "".
std::string attr(const Element& e, std::string_view name) {
  const std::string* v = e.find_attr(name);
  return v ? *v : "(none)";
}

// ---- the issue dialog ----------------------------------------------------------------------

struct ModalCalls {
  // One line per callback, in call order, with the arguments joined by spaces.
  std::vector<std::string> log;
};

// An issue made to exercise the awkward cases: a title that looks like markup, one dependency with
// a `lib:` prefix and one without, and a description that holds a script link. Other fixtures
// start from it and change what they need.
model::records::WorkspaceIssue fixture_issue(std::string id) {
  model::records::WorkspaceIssue i;
  i.id = std::move(id);
  i.title = "Login <form>";
  i.status = model::records::IssueStatus::Declined;
  i.labels = {"ux", "fix"};
  i.files = {"src/a.cpp", "src/b.cpp"};
  i.depends_on = {"FIX-01", "lib:FIX-02"};
  i.description = "**Concrete change:** the *form*\n\n[bad](javascript:alert(1))";
  i.recorded_at = "2026-03-07T12:00:00Z";
  i.owner_id = "orla";
  return i;
}

// Props for the dialog whose callbacks write to `calls`. Each callback holds the shared pointer,
// so the log lives as long as any copy of the props does.
IssueModalProps modal_props(std::shared_ptr<ModalCalls> calls, model::records::WorkspaceIssue issue) {
  IssueModalProps p;
  p.issue = std::move(issue);
  p.blockers = {"FIX-01", "lib:FIX-02"};
  // The execution state deliberately disagrees with the fixture's Declined status, so a test can
  // tell the chip's source from the status text's source.
  p.plan_position = 3;
  p.execution_state = ExecutionState::Landed;
  p.people = {{"orla", "Orla Venn", {}, {}, {}}};
  // A next neighbour is set and no previous one, although both callbacks below are. The key test
  // uses this to show that the id, not the callback, decides whether a move is possible.
  p.next_id = "FIX-09";
  p.on_close = [calls] { calls->log.push_back("close"); };
  p.on_next = [calls] { calls->log.push_back("next"); };
  p.on_previous = [calls] { calls->log.push_back("previous"); };
  p.on_delete = [calls](const std::string& id) { calls->log.push_back("delete " + id); };
  p.on_open_issue = [calls](const std::string& id) { calls->log.push_back("open " + id); };
  p.on_labels_change = [calls](const std::string& id, const std::string& t) { calls->log.push_back("labels " + id + " " + t); };
  p.on_resolution_change = [calls](const std::string& id, const std::string& t) {
    calls->log.push_back("resolution " + id + " " + t);
  };
  p.on_status_change = [calls](const std::string& id, const std::string& t) { calls->log.push_back("status " + id + " " + t); };
  return p;
}

struct ModalProps {
  IssueModalProps p;
  // Read only by the render function that can take the dialog out of the tree; the other dialog
  // tests render it regardless.
  bool shown = true;
};

TEST(IssueModalView, ShowsTheIssueItsChipsAndLinksAndExplainsTheChips) {
  auto calls = std::make_shared<ModalCalls>();
  Mounted<ModalProps> m(ModalProps{modal_props(calls, fixture_issue("FIX-07"))},
                        [](const ModalProps& p) -> view::Node { return issue_modal(p.p); });
  // A copy of the signal handle. It still sees what the view writes later, which is how the hover
  // checks at the end of this test work.
  const auto help = m.props.peek().p.help_text;
  EXPECT_EQ(attr(m.one("modal"), "id"), "issue-modal-FIX-07");
  EXPECT_EQ(attr(m.one("modal-back"), "class"), "modal-back modal-overlay open");
  // The id is drawn in two parts, split after the hyphen: "FIX-07" gives "FIX-" and "07".
  EXPECT_EQ(text_content(m.one("m-id")), "FIX-");
  EXPECT_EQ(text_content(m.one("m-id-num")), "07");
  EXPECT_EQ(text_content(m.one("m-title")), "Login <form>");
  EXPECT_EQ(text_content(m.one("m-status-text")), "DECLINED");
  // The Landed state appears as "done" in both the class and the text, while the status above
  // stays DECLINED.
  EXPECT_EQ(attr(m.one("exec-chip-done"), "class"), "exec-chip exec-chip-done");
  EXPECT_EQ(text_content(m.one("exec-chip-done")), "Done");
  EXPECT_EQ(text_content(m.one("exec-chip-queue")), "Plan #3");
  EXPECT_EQ(text_content(m.one("exec-chip-blocked")), "2 blockers");
  EXPECT_EQ(text_content(m.one("exec-chip-owner")), "Orla Venn (orla)");
  Texts refs;
  for (const auto* r : m.all("m-blocker-ref")) refs.push_back(text_content(*r));
  EXPECT_EQ(refs, (Texts{"FIX-01", "lib:FIX-02"}));
  Texts cells;
  for (const auto* c : m.all("m-cell")) cells.push_back(text_content(*c));
  // `text_content` joins a cell's label and value with nothing between them, so "Files2" is the
  // label "Files" and the count 2. The fixture has no comments, hence "Notes0".
  EXPECT_EQ(cells, (Texts{"RecordedMar 7, 2026", "Files2", "OwnerOrla Venn (orla)", "Notes0"}));
  EXPECT_EQ(m.all("files")[0]->children.size(), 4u);  // code, br, code, br
  std::vector<std::pair<std::string, std::string>> links;
  for (const auto* l : m.all("m-link-item")) links.emplace_back(attr(*l, "class"), text_content(*l));
  // The dependency with the `lib:` prefix gets the extra class `m-link-xp`; the one without does
  // not.
  EXPECT_EQ(links, (std::vector<std::pair<std::string, std::string>>{
                       {"m-link-item", "\xe2\x86\xb3 FIX-01"}, {"m-link-item m-link-xp", "\xe2\x86\xb3 lib:FIX-02"}}));
  // The click hands on the full reference, prefix included, so the receiver can tell it from an id
  // without one.
  m.fire(*m.all("m-link-item")[1], "click");
  EXPECT_EQ(calls->log, Texts{"open lib:FIX-02"});
  // The description is Markdown; a script link keeps its text only.
  const auto& rendered = *m.all("md-rendered")[0];
  // Comparing the whole HTML also proves that no `href` is left behind: the link has become a bare
  // span. The blank line in the source makes the second paragraph.
  EXPECT_EQ(view::render_html(rendered),
            "<div class=\"md-rendered\"><p><strong>Concrete change:</strong> the <em>form</em></p><p><span>bad</span></p></div>");
  EXPECT_EQ(text_content(m.one("m-read-empty")), "No resolution recorded");

  // Entering a chip writes its explanation to the shared help text. Moving from chip to chip
  // replaces it, and leaving puts back one fixed text rather than the previous one.
  m.fire(m.one("exec-chip-blocked"), "mouseenter");
  EXPECT_EQ(help.peek(), "Blocked by 2 unresolved dependencies: FIX-01, lib:FIX-02.");
  m.fire(m.one("exec-chip-done"), "mouseenter");
  EXPECT_EQ(help.peek(), "Execution state: done. This reflects the plan workflow rather than the issue's saved status.");
  m.fire(m.one("exec-chip-done"), "mouseleave");
  EXPECT_EQ(help.peek(), kChipLeaveHelp);
}

TEST(IssueModalView, KeysCloseAndMoveOnlyWhereANeighbourExists) {
  auto calls = std::make_shared<ModalCalls>();
  Mounted<ModalProps> m(ModalProps{modal_props(calls, fixture_issue("FIX-07"))},
                        [](const ModalProps& p) -> view::Node { return issue_modal(p.p); });
  // Seven keys give three log entries. Down and Right both mean next, Up and Left do nothing as
  // there is no previous issue, "Enter" and "a" are ignored, and Escape closes.
  for (const char* key : {"ArrowDown", "ArrowRight", "ArrowUp", "ArrowLeft", "Enter", "a", "Escape"})
    m.fire(m.one("modal"), "keydown", "", key);
  EXPECT_EQ(calls->log, (Texts{"next", "next", "close"}));
  EXPECT_NE(text_content(*m.all("m-nav-keys")[0]).find("prev / next"), std::string::npos);
  // Both changes go in one update, so the checks below see a dialog that has no neighbours and is
  // also closing.
  m.props.update([](ModalProps& p) {
    p.p.next_id.reset();
    p.p.closing = true;
  });
  EXPECT_EQ(text_content(*m.all("m-nav-keys")[0]), "");
  EXPECT_EQ(attr(m.one("modal-back"), "class"), "modal-back modal-overlay closing");
  calls->log.clear();
  // This key must add nothing to the log now that the next id is gone. The two "close" entries
  // expected below come from the button and the backdrop, which still answer while the dialog is
  // closing.
  m.fire(m.one("modal"), "keydown", "", "ArrowDown");
  m.fire(m.one("m-close"), "click");
  m.fire(m.one("modal-back"), "click");
  EXPECT_EQ(calls->log, (Texts{"close", "close"}));
  // Clicks inside the dialog never reach the backdrop.
  EXPECT_EQ(attr(m.one("modal"), "data-stop-click"), "1");
}

TEST(IssueModalView, DeleteAsksFirstAndEditShowsTheControls) {
  auto calls = std::make_shared<ModalCalls>();
  Mounted<ModalProps> m(ModalProps{modal_props(calls, fixture_issue("FIX-07"))},
                        [](const ModalProps& p) -> view::Node { return issue_modal(p.p); });
  // The first press only opens the question. The log is checked after the second round, so a
  // delete sent by this press or by Cancel would show up there as an extra entry.
  m.fire(m.one("m-delete-btn"), "click");
  EXPECT_EQ(text_content(m.one("m-delete-confirm-label")), "Delete?");
  // Found by its text because Cancel shares the class `m-edit-btn` with the Edit button.
  m.fire(m.with_text("m-edit-btn", "Cancel"), "click");
  EXPECT_TRUE(m.all("m-delete-confirm-label").empty());
  m.fire(m.one("m-delete-btn"), "click");
  m.fire(m.one("m-delete-confirm-yes"), "click");
  EXPECT_EQ(calls->log, Texts{"delete FIX-07"});

  // Swaps the issue inside the same mounted dialog, so state that the view keeps between renders
  // has to be dropped by the view itself when the id changes.
  m.props.update([&](ModalProps& p) { p.p.issue = fixture_issue("FIX-08"); });
  // The confirmation belonged to the issue shown before.
  EXPECT_TRUE(m.all("m-delete-confirm-label").empty());
  m.fire(*m.all("m-edit-btn")[0], "click");
  EXPECT_EQ(attr(*m.all("m-edit-btn")[0], "class"), "m-edit-btn active");
  EXPECT_EQ(text_content(*m.all("m-edit-btn")[0]), "\xe2\x9c\x8f\xef\xb8\x8f" "Done");
  // The labels are edited as one line of text, joined with a comma and a space.
  EXPECT_EQ(attr(m.one("modal-input"), "value"), "ux, fix");
  EXPECT_EQ(attr(m.one("modal-input"), "placeholder"), "core, frontend, ux");
  EXPECT_EQ(attr(m.one("res-input"), "rows"), "4");
  // A declined issue: no option is chosen.
  std::size_t selected = 0;
  // Counts the options that carry `selected`. Children that are not elements are passed over.
  for (const auto& c : m.one("sel").children)
    if (const auto* o = std::get_if<Element>(&c); o && o->find_attr("selected")) ++selected;
  EXPECT_EQ(selected, 0u);
  calls->log.clear();
  // The chosen option value goes out unchanged, with the id of the issue shown now, FIX-08, not
  // the one the dialog was opened with.
  m.fire(m.one("sel"), "change", "DONE");
  EXPECT_EQ(calls->log, Texts{"status FIX-08 DONE"});
}

TEST(IssueModalView, TypingIsSavedOnceWhenTheKeysPauseAndNeverOntoTheNextIssue) {
  auto calls = std::make_shared<ModalCalls>();
  Mounted<ModalProps> m(ModalProps{modal_props(calls, fixture_issue("FIX-07"))},
                        [](const ModalProps& p) -> view::Node { return issue_modal(p.p); });
  m.fire(*m.all("m-edit-btn")[0], "click");
  calls->log.clear();
  // Three inputs with no time passing between them. The box must follow the typing at once while
  // the save waits.
  for (const char* typed : {"W", "Wh", "Why "}) m.fire(m.one("res-input"), "input", typed);
  EXPECT_EQ(text_content(m.one("res-input")), "Why ");
  EXPECT_TRUE(calls->log.empty());
  // Stops one millisecond short of the pause, then steps over it, which pins the exact moment of
  // the save. The one entry holds the last text, with its trailing space kept.
  m.executor.advance(kEditSaveQuiet - 1ms);
  EXPECT_TRUE(calls->log.empty());
  m.executor.advance(1ms);
  EXPECT_EQ(calls->log, Texts{"resolution FIX-07 Why "});
  // Goes well past another pause to show that the timer does not fire again by itself.
  m.executor.advance(kEditSaveQuiet * 3);
  EXPECT_EQ(calls->log.size(), 1u);

  // Labels typed for FIX-07, then the dialog moves on before the pause: the
  // text is written to FIX-07, and FIX-08 starts with its own labels.
  calls->log.clear();
  m.fire(m.one("modal-input"), "input", "ux, fix, urgent");
  auto next = fixture_issue("FIX-08");
  // Labels unlike the ones typed, so the field's value shows which issue it was filled from.
  next.labels = {"later"};
  m.props.update([&](ModalProps& p) { p.p.issue = next; });
  // No time is advanced here. The pending text must be written because the issue changed, not
  // because its timer ran out.
  m.executor.run_ready();
  EXPECT_EQ(calls->log, Texts{"labels FIX-07 ux, fix, urgent"});
  EXPECT_EQ(attr(m.one("modal-input"), "value"), "later");
  // Passes the moment when the old timer would have been due. A second entry here would mean that
  // the text was saved twice or had landed on FIX-08.
  m.executor.advance(kEditSaveQuiet * 2);
  EXPECT_EQ(calls->log.size(), 1u);
  // Arrow keys typed in a field move its caret, not the dialog.
  EXPECT_EQ(attr(m.one("modal-input"), "data-stop-keydown"), "1");
  // The field stops keydown events from reaching the dialog, so it must handle Escape itself for
  // the key to close the dialog from here.
  m.fire(m.one("modal-input"), "keydown", "", "Escape");
  EXPECT_EQ(calls->log.back(), "close");
}

TEST(IssueModalView, APendingSaveIsWrittenWhenTheDialogCloses) {
  auto calls = std::make_shared<ModalCalls>();
  Mounted<ModalProps> m(ModalProps{modal_props(calls, fixture_issue("FIX-07"))}, [](const ModalProps& p) -> view::Node {
    // Renders a plain element in place of the dialog, which removes the dialog and runs its
    // cleanup.
    if (!p.shown) return view::el("div");
    return issue_modal(p.p);
  });
  m.fire(*m.all("m-edit-btn")[0], "click");
  calls->log.clear();
  m.fire(m.one("res-input"), "input", "done it");
  // The dialog goes away before the pause is over, and time is not advanced afterwards. The text
  // can reach the log only if the removal itself writes the pending save.
  m.props.update([](ModalProps& p) { p.shown = false; });
  m.executor.run_ready();
  EXPECT_EQ(calls->log, Texts{"resolution FIX-07 done it"});
}

// ---- the issue form --------------------------------------------------------------------------

struct FormProps {
  IssueFormProps p;
  std::string key = "form:new";
};

// Each press of the submit button shows one error, the first that applies, so the test fills the
// form step by step and reads the next message. Nothing reaches `on_save` until no error is left.
TEST(IssueFormView, ChecksOnSubmitAndHandsOnTheRecord) {
  auto saved = std::make_shared<std::vector<IssueFormSubmit>>();
  auto log = std::make_shared<Texts>();
  FormProps fp;
  fp.p.owner_options = {{"orla", "Orla Venn"}};
  fp.p.decision_options = {{"DEC-1", "Use flock"}, {"DEC-2", "One store"}};
  fp.p.on_save = [saved](const IssueFormSubmit& s) { saved->push_back(s); };
  fp.p.on_cancel = [log] { log->push_back("cancel"); };
  fp.p.on_delete = [log](const std::string& id) { log->push_back("delete " + id); };
  Mounted<FormProps> m(fp, [](const FormProps& f) -> view::Node { return issue_form(f.p, f.key); });
  EXPECT_EQ(text_content(m.one("iid")), "NEW");
  // A new issue offers no delete button, even though `on_delete` is set above.
  EXPECT_TRUE(m.all("danger").empty());
  m.fire(m.one("contrast-cta"), "click");
  EXPECT_EQ(text_content(m.one("ferror")), "Title is required.");
  // The fields with this class are, in order, title, category, owner and labels; the indexes used
  // further down depend on that order.
  auto inputs = m.all("ffield");
  m.fire(*inputs[0], "input", "  Fix login  ");
  m.fire(m.one("contrast-cta"), "click");
  EXPECT_EQ(text_content(m.one("ferror")), "Category (id prefix) is required.");
  m.fire(*m.all("ffield")[1], "input", "ui");
  // Typing leaves the error shown until the next press.
  EXPECT_EQ(text_content(m.one("ferror")), "Category (id prefix) is required.");
  auto areas = m.all("ftext");
  ASSERT_EQ(areas.size(), 4u);
  // The list is fetched again in each round because an input event may rebuild the tree. The
  // spaces around each text are there to be trimmed: " part 0 " is saved as "part 0".
  for (std::size_t i = 0; i < 4; ++i) m.fire(*m.all("ftext")[i], "input", " part " + std::to_string(i) + " ");
  m.fire(m.one("contrast-cta"), "click");
  EXPECT_EQ(text_content(m.one("ferror")), "Link at least one governing decision.");
  // DEC-2 is pressed before DEC-1, against the order of the options. The saved list is expected as
  // DEC-2, DEC-1, so it keeps the order of the presses.
  m.fire(m.with_text("fdec", "DEC-2One store"), "click");
  m.fire(m.with_text("fdec", "DEC-1Use flock"), "click");
  EXPECT_EQ(attr(*m.all("fdec")[1], "class"), "fdec on");
  EXPECT_EQ(text_content(*view::find_by_class(*m.all("fdec")[1], "fdec-box")[0]), "\xe2\x9c\x93");
  m.fire(m.with_text("fchip", "Active"), "click");
  EXPECT_EQ(attr(*m.with_text("fchip", "Active"), "class"), "fchip on");
  m.fire(*m.all("ffield")[2], "change", "orla");
  // Split at the commas this gives "ux", a blank, "fix " and two empty pieces. Trimming and
  // dropping the blanks leaves "ux" and "fix".
  m.fire(*m.all("ffield")[3], "input", "ux, ,fix ,,");
  m.fire(m.one("contrast-cta"), "click");
  ASSERT_EQ(saved->size(), 1u);
  const auto& s = saved->front();
  EXPECT_EQ(s.title, "Fix login");
  EXPECT_EQ(s.category, "ui");
  EXPECT_EQ(s.status, "active");
  EXPECT_EQ(s.owner, "orla");
  EXPECT_EQ(s.labels, (Texts{"ux", "fix"}));
  EXPECT_EQ(s.decisions, (Texts{"DEC-2", "DEC-1"}));
  // The four text areas become one description, one line each under a fixed bold label, in the
  // order in which they stand in the form.
  EXPECT_EQ(s.description, "**Concrete change:** part 0\n**Main surface:** part 1\n**Proof of done:** part 2\n**Out of scope:** part 3");
  // The back button, the close button and Cancel are three ways to the same callback, so the log
  // must hold three entries.
  for (const char* cls : {"iback", "iclose"}) m.fire(m.one(cls), "click");
  m.fire(m.with_text("fbtn", "Cancel"), "click");
  EXPECT_EQ(*log, (Texts{"cancel", "cancel", "cancel"}));
}

// The owner "ghost" and the decision DEC-9 are not among the options, and the status is one that
// no chip shows as chosen. Saving without touching anything must hand all three back unchanged, or
// opening and saving an issue would lose data.
TEST(IssueFormView, EditModeKeepsTheCategoryAndAnOwnerOutsideTheOptions) {
  auto saved = std::make_shared<std::vector<IssueFormSubmit>>();
  auto log = std::make_shared<Texts>();
  FormProps fp;
  fp.key = "form:UI-3";
  fp.p.state.id = "UI-3";
  fp.p.state.title = "Old";
  fp.p.state.status = "declined";
  fp.p.state.owner = "ghost";
  fp.p.state.decisions = {"DEC-9"};
  // Fills all four parts, so the untouched form can be submitted.
  fp.p.state.concrete_change = fp.p.state.main_surface = fp.p.state.proof_of_done = fp.p.state.out_of_scope = "x";
  fp.p.owner_options = {{"orla", "Orla Venn"}};
  fp.p.on_save = [saved](const IssueFormSubmit& s) { saved->push_back(s); };
  fp.p.on_delete = [log](const std::string& id) { log->push_back("delete " + id); };
  Mounted<FormProps> m(fp, [](const FormProps& f) -> view::Node { return issue_form(f.p, f.key); });
  EXPECT_EQ(text_content(m.one("iid")), "EDIT");
  EXPECT_EQ(text_content(m.one("contrast-cta")), "Save changes");
  EXPECT_TRUE(m.all("fchip on").empty());
  // Covers the status chips and the decision rows together, since both mark a choice with the
  // class `on`.
  EXPECT_EQ(m.all("on").size(), 0u);
  m.fire(m.one("contrast-cta"), "click");
  ASSERT_EQ(saved->size(), 1u);
  EXPECT_EQ(saved->front().id, "UI-3");
  // In edit mode the category stays empty and is not asked for, unlike in the form for a new
  // issue.
  EXPECT_EQ(saved->front().category, "");
  EXPECT_EQ(saved->front().status, "declined");
  EXPECT_EQ(saved->front().owner, "ghost");
  EXPECT_EQ(saved->front().decisions, Texts{"DEC-9"});
  m.fire(m.one("danger"), "click");
  EXPECT_EQ(*log, Texts{"delete UI-3"});
}

// ---- the inspector ----------------------------------------------------------------------------

struct InspectorHarnessProps {
  InspectorProps p;
};

struct InspectorCalls {
  Texts log;
  // The answer the three comment callbacks give to the view. A test sets it to false to play a
  // refused write.
  bool accept = true;
};

// Props for the inspector with callbacks that write to `calls`. The comment callbacks log first
// and then return `accept`, so a refused call is still in the log.
InspectorProps inspector_props(std::shared_ptr<InspectorCalls> calls, InspectorItem item) {
  InspectorProps p;
  p.item = std::move(item);
  p.people = {{"orla", "Orla Venn"}, {"bosk", "Bosk"}, {"mira", "Mira"}};
  p.on_close = [calls] { calls->log.push_back("close"); };
  p.on_open_item = [calls](const std::string& id) { calls->log.push_back("open " + id); };
  p.on_edit = [calls](const std::string& id) { calls->log.push_back("edit " + id); };
  p.on_lifecycle_action = [calls](const InspectorAction& a) {
    // Indexed by the integer value of the action kind, so the names must stand in the same order
    // as the enum. A new kind needs its entry here too.
    const char* kinds[] = {"start", "stop", "handoff", "takeover"};
    // The person is added only when there is one: "handoff UI-1 bosk", but "stop UI-1".
    calls->log.push_back(std::string(kinds[int(a.kind)]) + " " + a.issue_id + (a.person_id.empty() ? "" : " " + a.person_id));
  };
  p.on_comment = [calls](const std::string& id, const std::string& t) {
    calls->log.push_back("comment " + id + " " + t);
    return calls->accept;
  };
  p.on_comment_edit = [calls](const std::string& id, std::size_t i, const std::string& t) {
    calls->log.push_back("edit-comment " + id + " " + std::to_string(i) + " " + t);
    return calls->accept;
  };
  p.on_comment_delete = [calls](const std::string& id, std::size_t i) {
    calls->log.push_back("delete-comment " + id + " " + std::to_string(i));
    return calls->accept;
  };
  return p;
}

// Builds the item through `inspector_item_for_issue` rather than by hand, so these tests also
// cover how an issue and the current person turn into ownership state and contract rows. `current`
// is the id of the person at this machine, or nothing if it is not known.
InspectorItem owned_item(std::string id, std::string owner, std::optional<std::string> current) {
  auto issue = fixture_issue(std::move(id));
  // Replaces the fixture's Declined status, as the ownership tests need an issue that is being
  // worked on.
  issue.status = model::records::IssueStatus::Active;
  issue.owner_id = std::move(owner);
  issue.ownership_epoch = 3;
  // One line without a label comes first, then two labelled ones. The contract test expects the
  // rows in this same order.
  issue.description = "Why it matters\n**Main surface:** login\n**Concrete change:** the form";
  // The first comment has neither author nor date, to show what the view puts in their place.
  issue.comments = {{"", "", "first"}, {"orla", "2026-01-02T10:00:00Z", "second"}};
  std::vector<model::records::PersonRecord> people{{"orla", "Orla Venn", {}, {}, {}}, {"bosk", "Bosk", {}, {}, {}}};
  return inspector_item_for_issue(issue, {issue}, people, current, {});
}

TEST(InspectorView, OwnershipButtonsFollowTheStateAndPassTheChosenPerson) {
  auto calls = std::make_shared<InspectorCalls>();
  // Owner and current person are the same here, which gives the "mine" state with Stop and Hand
  // off.
  Mounted<InspectorHarnessProps> m({inspector_props(calls, owned_item("UI-1", "orla", "orla"))},
                                   [](const InspectorHarnessProps& p) -> view::Node { return inspector(p.p); });
  EXPECT_EQ(attr(m.one("inspector"), "class"), "inspector open issue-mode");
  EXPECT_EQ(text_content(m.one("ownership-state")), "You are working on this");
  EXPECT_EQ(attr(m.one("ownership-state"), "class"), "ownership-state mine");
  EXPECT_EQ(text_content(m.one("ownership-epoch")), "epoch 3");
  EXPECT_EQ(text_content(m.one("ochip")), "OV");
  Texts buttons;
  for (const auto* b : m.all("ownership-action")) buttons.push_back(text_content(*b));
  EXPECT_EQ(buttons, (Texts{"Stop", "Hand off"}));
  // The owner is not among the people to hand off to; the first other one is chosen.
  Texts options;
  // `std::get` throws if a child is not an element, so stray text inside the select would fail the
  // test.
  for (const auto& c : m.one("ownership-person").children) options.push_back(attr(std::get<Element>(c), "value"));
  EXPECT_EQ(options, (Texts{"bosk", "mira"}));
  // Pressed before the select is touched, so it has to send the person shown as chosen, "bosk".
  // After the input event the same button sends "mira".
  m.fire(m.with_text("ownership-action", "Hand off"), "click");
  m.fire(m.one("ownership-person"), "input", "mira");
  m.fire(m.with_text("ownership-action", "Hand off"), "click");
  m.fire(m.with_text("ownership-action", "Stop"), "click");
  EXPECT_EQ(calls->log, (Texts{"handoff UI-1 bosk", "handoff UI-1 mira", "stop UI-1"}));

  calls->log.clear();
  // The same issue, now owned by someone other than the current person, so the view offers a
  // takeover.
  m.props.update([&](auto& p) { p.p.item = owned_item("UI-1", "bosk", "orla"); });
  EXPECT_EQ(text_content(m.one("ownership-state")), "Bosk is working on this");
  m.fire(m.one("takeover"), "click");
  auto available = owned_item("UI-2", "x", std::nullopt);
  // Sets the ownership view directly, with "start" as its single action, in place of the one
  // worked out from the issue. The next click then finds exactly one button.
  available.ownership = model::render::OwnershipView{"available", "Available", std::nullopt, 0, {"start"}};
  m.props.update([&](auto& p) { p.p.item = available; });
  m.fire(m.one("ownership-action"), "click");
  EXPECT_EQ(calls->log, (Texts{"takeover UI-1", "start UI-2"}));
  EXPECT_EQ(text_content(m.one("primary")), "Start");
}

TEST(InspectorView, BlocksShowTheContractAndRelations) {
  auto calls = std::make_shared<InspectorCalls>();
  Mounted<InspectorHarnessProps> m({inspector_props(calls, owned_item("UI-1", "orla", "bosk"))},
                                   [](const InspectorHarnessProps& p) -> view::Node { return inspector(p.p); });
  Texts headings;
  for (const auto* k : m.all("k")) headings.push_back(text_content(*k));
  // The numbers in the headings are counts; the fixture lists two files.
  EXPECT_EQ(headings, (Texts{"Ownership", "Context", "Scope contract", "Files \xc2\xb7 2",
                             "Depends \xc2\xb7 decisions \xc2\xb7 labels"}));
  Texts rows;
  for (const auto* r : m.all("crow")) rows.push_back(text_content(*r));
  // Label and value are joined without a gap, so "Main surfacelogin" is "Main surface" and
  // "login". The line without a label makes a row of its own.
  EXPECT_EQ(rows, (Texts{"Why it matters", "Main surfacelogin", "Concrete changethe form"}));
  EXPECT_EQ(text_content(*m.all("dep")[0]), "depends FIX-01");
  m.fire(*m.all("dep")[1], "click");
  m.fire(m.one("iedit"), "click");
  m.fire(m.one("iback"), "click");
  EXPECT_EQ(calls->log, (Texts{"open lib:FIX-02", "edit UI-1", "close"}));
  EXPECT_EQ(attr(m.one("iback"), "data-stop-mousedown"), "1");

  model::workspace::Decision adr;
  adr.decision_id = "DEC-1";
  adr.title = "Use flock";
  adr.decision = "Use flock.";
  adr.problem = "Races";
  adr.related_issues = {"UI-1"};
  auto decision = inspector_item_for_decision(adr);
  // Goes from an issue to a decision in the same mounted inspector. The issue-only parts, which
  // are the mode class, the comments and the ownership block, must all disappear.
  m.props.update([&](auto& p) { p.p.item = decision; });
  EXPECT_EQ(attr(m.one("inspector"), "class"), "inspector open");
  EXPECT_TRUE(m.all("icomments").empty());
  EXPECT_TRUE(m.all("ownership-block").empty());
  headings.clear();
  for (const auto* k : m.all("k")) headings.push_back(text_content(*k));
  EXPECT_EQ(headings, (Texts{"Decision", "Rationale", "Related issues \xc2\xb7 files"}));
}

TEST(InspectorView, CommentsKeepRefusedTextAndTheEditorNeverLandsOnAnotherComment) {
  auto calls = std::make_shared<InspectorCalls>();
  Mounted<InspectorHarnessProps> m({inspector_props(calls, owned_item("UI-1", "orla", "orla"))},
                                   [](const InspectorHarnessProps& p) -> view::Node { return inspector(p.p); });
  EXPECT_EQ(text_content(m.one("ch")), "Comments \xc2\xb7 2");
  EXPECT_EQ(text_content(*view::find_by_class(*m.all("cmt")[0], "cmeta")[0]), "\xe2\x80\x94" "edit\xc3\x97");
  // A function rather than a reference: the note box is looked up afresh on each use, because the
  // events between the uses may rebuild the tree.
  auto box = [&]() -> const Element& { return first_child(m.one("ceditor")); };
  // A blank note posts nothing and stays.
  m.fire(box(), "input", "  \n ");
  m.fire(*view::find_by_class(m.one("ceditor"), "cpost")[0], "click");
  EXPECT_TRUE(calls->log.empty());
  // A refused note stays in its box.
  calls->accept = false;
  // The callback receives the trimmed "hi", but after the refusal the box must still hold the text
  // exactly as typed, spaces and line break included.
  m.fire(box(), "input", "  hi \n");
  m.fire(*view::find_by_class(m.one("ceditor"), "cpost")[0], "click");
  EXPECT_EQ(calls->log, Texts{"comment UI-1 hi"});
  EXPECT_EQ(text_content(box()), "  hi \n");
  calls->accept = true;
  // The same text is posted again without retyping. Once it is accepted, the box is emptied.
  m.fire(*view::find_by_class(m.one("ceditor"), "cpost")[0], "click");
  EXPECT_EQ(text_content(box()), "");

  // Edit the second comment; the first is deleted meanwhile: the editor closes.
  calls->log.clear();
  // Every comment has two such buttons, edit and then delete, so index 2 is the edit button of the
  // second comment.
  m.fire(*m.all("cmt-act")[2], "click");
  ASSERT_EQ(m.all("cmt-edit").size(), 1u);
  EXPECT_EQ(text_content(m.one("cmt-edit")), "secondSaveCancel");
  auto item = m.props.peek().p.item;
  // Works on a copy of the item. After the erase, "second" moves from index 1 to index 0, so an
  // editor remembered by position alone would point at the wrong comment or at none.
  item.issue->comments.erase(item.issue->comments.begin());
  m.props.update([&](auto& p) { p.p.item = item; });
  EXPECT_TRUE(m.all("cmt-edit").empty());
  // A blank edit closes the editor without a call; a refused one stays open.
  m.fire(*m.all("cmt-act")[0], "click");
  m.fire(first_child(m.one("cmt-edit")), "input", "  ");
  m.fire(*view::find_by_class(m.one("cmt-edit"), "cpost")[0], "click");
  EXPECT_TRUE(m.all("cmt-edit").empty());
  EXPECT_TRUE(calls->log.empty());
  calls->accept = false;
  m.fire(*m.all("cmt-act")[0], "click");
  // The edit goes out trimmed and with index 0, the place "second" has held since the first
  // comment was removed.
  m.fire(first_child(m.one("cmt-edit")), "input", " better ");
  m.fire(*view::find_by_class(m.one("cmt-edit"), "cpost")[0], "click");
  EXPECT_EQ(calls->log, Texts{"edit-comment UI-1 0 better"});
  EXPECT_EQ(m.all("cmt-edit").size(), 1u);
  // Another issue starts with an empty note box.
  m.fire(box(), "input", "half a note");
  // An editor is still open from the refused edit and the note box is half filled. Moving to
  // another issue must clear both.
  m.props.update([&](auto& p) { p.p.item = owned_item("UI-5", "orla", "orla"); });
  EXPECT_EQ(text_content(box()), "");
  EXPECT_TRUE(m.all("cmt-edit").empty());
}

// ---- people ---------------------------------------------------------------------------------------

struct PeopleProps {
  PeopleViewProps p;
};

TEST(PeopleViews, AvatarsCardsAndPicker) {
  // Pairs of a stored avatar value and the HTML it must give. A data URL is trimmed and becomes an
  // image. Lowercase `https:` and `file:` addresses are not loaded and fall back to the initials,
  // as do blank and missing values. Other text is drawn as it stands, including an address written
  // in capitals.
  const std::pair<std::optional<std::string>, std::string> avatars[] = {
      {std::string("  data:image/png;base64,AA"), "<div class=\"ppl-avatar\"><img src=\"data:image/png;base64,AA\" alt=\"Orla Venn\"></div>"},
      {std::string("https://tracker.example/p.png"), "<div class=\"ppl-avatar\"><span class=\"ppl-initials\">OV</span></div>"},
      {std::string("file:///home/u/.ssh/id_rsa"), "<div class=\"ppl-avatar\"><span class=\"ppl-initials\">OV</span></div>"},
      {std::string("HTTPS://x"), "<div class=\"ppl-avatar\"><span class=\"ppl-emoji\">HTTPS://x</span></div>"},
      {std::string("\xf0\x9f\xa6\x8a"), "<div class=\"ppl-avatar\"><span class=\"ppl-emoji\">\xf0\x9f\xa6\x8a</span></div>"},
      {std::string("   "), "<div class=\"ppl-avatar\"><span class=\"ppl-initials\">OV</span></div>"},
      {std::nullopt, "<div class=\"ppl-avatar\"><span class=\"ppl-initials\">OV</span></div>"},
  };
  for (const auto& [a, want] : avatars) EXPECT_EQ(view::render_html(avatar("Orla Venn", a, false)), want) << a.value_or("(none)");
  // With a blank name there are no initials to take, so the two functions each show a placeholder
  // of their own.
  EXPECT_EQ(text_content(avatar(" ", std::nullopt, true)), "?");
  EXPECT_EQ(text_content(header_avatar(" ", std::nullopt)), "\xf0\x9f\x91\xa5");
  // A name of one word gives its first two letters in capitals, "OR", where "Orla Venn" gives one
  // letter from each word. An empty title still keeps its element in the row.
  EXPECT_EQ(view::render_html(rail_person_row({"o", "Orla", std::string(""), {}, {}, true})),
            "<div class=\"rail-person is-you\"><div class=\"ppl-avatar trigger\"><span class=\"ppl-initials\">OR</span></div>"
            "<div class=\"rail-person-meta\"><div class=\"rail-person-name\">Orla</div><div class=\"rail-person-title\"></div></div></div>");

  auto chosen = std::make_shared<Texts>();
  struct PickerProps {
    std::vector<Person> people;
  };
  Mounted<PickerProps> picker({{{"orla", "Orla", std::string("Founder"), {}, {}, false}, {"bosk", "Bosk", std::string(""), {}, {}, false}}},
                              [chosen](const PickerProps& p) -> view::Node {
                                auto root = view::el("div");
                                // `identity_picker` returns several nodes while a render function
                                // returns one, so they are moved into a wrapper element.
                                for (auto& n : identity_picker(p.people, "UI-4", [chosen](const std::string& id) { chosen->push_back(id); },
                                                               [chosen] { chosen->push_back("close"); }))
                                  root.child(std::move(n));
                                return root;
                              });
  EXPECT_EQ(text_content(picker.one("syncm-title")), "Who are you?");
  EXPECT_EQ(text_content(picker.one("syncm-summary")), "Choose your name to start UI-4.");
  // Of the two people only one has a title, and the empty one gets no element here, unlike in the
  // rail row above.
  EXPECT_EQ(picker.all("ppl-card-title").size(), 1u);
  picker.fire(*picker.all("idpick-person")[1], "click");
  picker.fire(picker.one("syncm-scrim"), "click");
  picker.fire(picker.one("syncm-x"), "click");
  EXPECT_EQ(*chosen, (Texts{"bosk", "close", "close"}));
}

TEST(PeopleViews, PeoplePageRegistersEditsAndPicksAPhoto) {
  auto saved = std::make_shared<std::vector<model::services::people::PersonForm>>();
  auto used = std::make_shared<Texts>();
  // Holds the callback that the page passes to `pick_photo`. The test calls it later by hand,
  // which plays a file dialog that answers after the click has returned.
  auto pending_pick = std::make_shared<std::function<void(std::optional<PickedPhoto>)>>();
  PeopleProps pp;
  pp.p.people = {{"orla", "Orla Venn", std::string("Founder"), std::string("   "), {}, false},
                 {"bosk", "Bosk", {}, {}, {}, false}};
  pp.p.on_save = [saved](const model::services::people::PersonForm& f) { saved->push_back(f); };
  pp.p.on_use = [used](const std::string& id) { used->push_back(id); };
  pp.p.pick_photo = [pending_pick](std::function<void(std::optional<PickedPhoto>)> done) { *pending_pick = std::move(done); };
  Mounted<PeopleProps> m(pp, [](const PeopleProps& p) -> view::Node { return people_view(p.p); });
  EXPECT_EQ(text_content(m.one("ppl-form-head")), "Register yourself");
  EXPECT_EQ(text_content(m.one("ppl-roster-head")), "REGISTERED (2)");
  // Register stays disabled until the form has a real name; a name of spaces, tried further down,
  // does not count.
  EXPECT_EQ(attr(*m.with_text("ppl-btn", "Register"), "disabled"), "disabled");
  // A bio of spaces still shows its element; the current person has no button.
  EXPECT_EQ(m.all("ppl-card-bio").size(), 1u);
  EXPECT_EQ(m.all("ppl-you-chip").size(), 0u);
  // The select fills the form and locks the id.
  auto select = m.all("ppl-input")[0];
  EXPECT_EQ(select->tag, "select");
  m.fire(*select, "change", "orla");
  EXPECT_EQ(text_content(m.one("ppl-form-head")), "Edit your identity");
  EXPECT_EQ(attr(*m.all("ppl-input")[1], "disabled"), "disabled");
  EXPECT_EQ(attr(*m.all("ppl-input")[2], "value"), "Orla Venn");
  // Going back to the empty choice clears what was filled in from orla, so the next steps start a
  // new person.
  m.fire(*m.all("ppl-input")[0], "change", "");
  EXPECT_EQ(attr(*m.all("ppl-input")[2], "value"), "");
  m.fire(*m.all("ppl-input")[1], "input", " Tolvane ");
  m.fire(*m.all("ppl-input")[2], "input", "   ");
  EXPECT_EQ(attr(*m.with_text("ppl-btn", "Register"), "disabled"), "disabled");
  m.fire(*m.all("ppl-input")[2], "input", " Tol Vane ");
  m.fire(m.with_text("ppl-btn", "Choose photo\xe2\x80\xa6"), "click");
  // Stops the test here if no callback was stored, since calling an empty `std::function` throws.
  ASSERT_TRUE(*pending_pick);
  (*pending_pick)(std::nullopt);  // cancelled: nothing changes
  // The form still shows initials, so a cancelled pick has left no image behind.
  EXPECT_EQ(view::find_by_class(m.one("ppl-form-row"), "ppl-initials").size(), 1u);
  (*pending_pick)(PickedPhoto{"Photo.JPG", "abc"});
  // The type comes from the file name's ending, whatever its case: "Photo.JPG" gives `image/jpeg`.
  // The three bytes "abc" are "YWJj" in base64, with no padding needed.
  EXPECT_EQ(attr(first_child(*view::find_by_class(m.one("ppl-form-row"), "big")[0]), "src"), "data:image/jpeg;base64,YWJj");
  m.fire(m.with_text("ppl-btn", "Register"), "click");
  ASSERT_EQ(saved->size(), 1u);
  // The spaces typed around the id and the name are gone in the saved form.
  EXPECT_EQ(saved->front().user_id, "Tolvane");
  EXPECT_EQ(saved->front().name, "Tol Vane");
  EXPECT_EQ(saved->front().avatar, "data:image/jpeg;base64,YWJj");
  // `with_text` returns the first match, which is the button on orla's card. It does not depend on
  // what the form holds.
  m.fire(m.with_text("ppl-btn", "Use on this machine"), "click");
  EXPECT_EQ(*used, Texts{"orla"});
}

// With a current person the form opens in edit mode, already filled in. There is no select, so the
// first field is a plain input, and the button says Save. That person's own card is marked and has
// no button to switch to them.
TEST(PeopleViews, CurrentPersonOpensTheFormFilled) {
  PeopleProps pp;
  pp.p.people = {{"orla", "Orla Venn", {}, {}, {}, true}};
  pp.p.current_person_id = "orla";
  Mounted<PeopleProps> m(pp, [](const PeopleProps& p) -> view::Node { return people_view(p.p); });
  EXPECT_EQ(text_content(m.one("ppl-form-head")), "Edit your identity");
  EXPECT_EQ(m.all("ppl-input")[0]->tag, "input");
  EXPECT_NE(m.with_text("primary", "Save"), nullptr);
  EXPECT_EQ(attr(m.one("ppl-card"), "class"), "ppl-card you");
  EXPECT_EQ(m.all("ppl-you-chip").size(), 1u);
  EXPECT_EQ(m.with_text("ppl-btn", "Use on this machine"), nullptr);
}

}  // namespace
}  // namespace ui::issues
