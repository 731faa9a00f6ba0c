// The window walk behind GetWindowSource and GetApplicationWindow.
//
// Asked one request at a time, a walk under a reparenting window manager costs thousands of round
// trips: each frame holds dozens of decoration windows that the search for the client window passes
// before it reaches the client. Here the walk goes level by level: every request of a level is sent
// through xcb before the first answer is read, so a level costs one round trip. And each top-level
// window's search is remembered per connection: the next walk sends the requests that re-read that
// search's way at once, together with the root's children, the window manager's client list and the
// application windows' properties, so an unchanged desktop costs one round trip in all.
//
// The one thing taken from the last walk unread is a part of a frame in which no window had a state
// (decoration), while the window holding it lists the same children. Only the window manager gives a
// window a state (WM_STATE), and it lists every window it manages in the root's _NET_CLIENT_LIST. So
// every listed window is checked to lie where this walk read it; one that lies in, or may lie in, a
// part taken unread has that top-level window read in full again in the same walk. Without a client
// list nothing is taken unread. A state that someone other than the window manager gives (ICCCM leaves
// WM_STATE to the window manager) is noticed within a bounded number of walks.
//
// Answers of xcb requests carry their own errors, so none of these requests reaches an Xlib error
// handler.

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "foundation/linux_x11_utils.h"
#include "foundation/linux_x11_utils_properties.h"
#include "foundation/share_trace.h"
#include "foundation/x_close_hook.h"

namespace LinuxX11Utils {

using namespace detail;

namespace {

// A remembered search is re-read for this many walks; then its top-level window is walked in full, so
// that a state that the window manager does not list is noticed within a bounded number of walks.
constexpr unsigned kWalksBeforeFullWalk = 64;
// Connections whose searches are remembered; the one used least recently is forgotten first.
constexpr size_t kRememberedConnections = 8;
// A tree deeper than this (or one that keeps changing while it is read) is not searched further.
constexpr int kMaxRounds = 32;
// Below this many levels under a top-level window nothing is searched: a client may nest windows as
// deep as it likes, and the search must not take more of the caller's stack for it. Real application
// windows lie a few levels down.
constexpr int kMaxSearchDepth = kMaxRounds;
// How often the walk reads top-level windows in full again because a listed window lies in a part it
// took unread; a tree that keeps changing while it is read is answered as far as it was read.
constexpr int kMaxRechecks = 4;

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

enum class Fetch : uint8_t { kNotAsked, kAsked, kAnswered };

// What this walk has read about one window of the tree.
struct TreeFacts {
    Fetch state = Fetch::kNotAsked;
    bool stateFailed = false;
    int wmState = kWithdrawnState;
    Fetch tree = Fetch::kNotAsked;
    bool treeFailed = false;
    Window parent = 0;
    std::vector<Window> children;  // bottom-most first
    // Taken from the last walk without asking: a subtree in which no window has a state.
    bool inert = false;
    // The last search that passed this window; a window passed twice means the tree changed between
    // two reads of this walk, and it is not searched again.
    mutable unsigned passedBy = 0;
    // The last pass of all searches (WindowWalk::BeginPass) that passed this window, and the top-level
    // window whose search it was.
    mutable unsigned pass = 0;
    mutable Window passTop = 0;
};

// One property request's answer; no reply and not failed means the property cannot exist.
struct PropertyAnswer {
    XcbReply<xcb_get_property_reply_t> reply;
    bool failed = false;

    PropertyView View() const {
        PropertyView view;
        if (!reply) return view;
        view.type = reply->type;
        view.format = reply->format;
        view.count = reply->value_len;
        view.bytesAfter = reply->bytes_after;
        view.data = static_cast<const unsigned char*>(xcb_get_property_value(reply.get()));
        return view;
    }
};

// What this walk has read about one application window.
struct AppFacts {
    PropertyAnswer type, wmClass, name, pid;
    XcbReply<xcb_get_geometry_reply_t> geometry;
    XcbReply<xcb_translate_coordinates_reply_t> position;
};

// One window that a search passed, as the next walk will re-read it.
struct RememberedNode {
    Window window = 0;
    int state = kWithdrawnState;
    // No window of this node's subtree had a state (frame decoration): the subtree is taken to be
    // unchanged, and is not read again, while the node's parent lists the same children. Its own
    // windows are not remembered.
    bool inert = false;
    // The children, for a node that the search went through and that is read again.
    std::vector<Window> children;
};

// The search below one top-level window.
struct RememberedSearch {
    std::vector<RememberedNode> nodes;  // in the order the search passed them; the top-level window first
    Window app = 0;
    Window root = 0;
    // Walks since the top-level window was last walked in full.
    unsigned walks = 0;
};

// The remembered searches, by top-level window.
using RememberedSearches = std::unordered_map<Window, RememberedSearch>;

// What the walks of one connection remember.
struct WalkMemory {
    RememberedSearches searches;
    // Windows on the client lists that a walk found not to exist. Any client may list ids of no window,
    // and as many as it likes: each is asked about once, and not again while it stays listed.
    std::unordered_set<Window> absent;
    // Walks since `absent` was last emptied, so that a window made later with such an id is read.
    unsigned absentWalks = 0;
};

// The remembered searches of the most recently walked connections. A walk takes its connection's
// memory out and puts the new one back, so two walks never share one. A connection's memory ends when
// the connection closes: a later connection at the same address is another one, with other windows.
class WalkMemoryStore {
  public:
    // The store, or null once it has ended: a host may close a connection, or walk, from its own exit
    // handlers after the library's statics are gone. Then nothing is remembered.
    static WalkMemoryStore* Instance() {
        static WalkMemoryStore store;
        return s_bAlive ? &store : nullptr;
    }
    ~WalkMemoryStore() { s_bAlive = false; }

    WalkMemory Take(Display* display) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_memories.begin(); it != m_memories.end(); ++it) {
            if (it->first == display) {
                WalkMemory memory = std::move(it->second);
                m_memories.erase(it);
                return memory;
            }
        }
        return {};
    }

    bool Holds(const Display* display) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::any_of(m_memories.begin(), m_memories.end(),
                           [display](const auto& entry) { return entry.first == display; });
    }

    // Called on the thread that uses `display`, as every other call on it.
    void Give(Display* display, WalkMemory memory) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_closeWatched.count(display)) {
            // Without the hook the connection's end would go unseen: nothing is remembered for it.
            if (!CallOnClose(display, &WalkMemoryStore::OnClose)) return;
            m_closeWatched.insert(display);
        }
        m_memories.emplace_front(display, std::move(memory));
        while (m_memories.size() > kRememberedConnections) m_memories.pop_back();
    }

  private:
    // Xlib calls it from XCloseDisplay, before the connection goes.
    static int OnClose(Display* display, XExtCodes* /*codes*/) {
        WalkMemoryStore* store = Instance();
        if (!store) return 0;
        const WalkMemory gone = store->Take(display);
        std::lock_guard<std::mutex> lock(store->m_mutex);
        store->m_closeWatched.erase(display);
        return 0;
    }

    // Trivially destructible, so it can still be read after the store has ended.
    static inline std::atomic<bool> s_bAlive{true};
    std::mutex m_mutex;
    // Most recently used first.
    std::list<std::pair<Display*, WalkMemory>> m_memories;
    // The open connections whose closing removes their memory.
    std::unordered_set<Display*> m_closeWatched;
};

// One search's progress over what the walk has read so far.
struct Search {
    // Traces and remembers only in the last pass, once everything the search needs has been read.
    bool final = false;
    bool complete = true;
    Window found = 0;
    std::vector<Window> missing;
    // Tells this search's passes apart (TreeFacts::passedBy).
    unsigned id = 0;
    Window top = 0;
    // Counts the nodes passed that are not part of an inert subtree.
    unsigned marked = 0;
    std::vector<RememberedNode>* passed = nullptr;
};

class WindowWalk {
  public:
    explicit WindowWalk(Display* display)
        : m_pDisplay(display),
          m_pConnection(XGetXCBConnection(display)),
          m_wmState(XInternAtom(display, kWmStateAtom, True)),
          m_windowType(XInternAtom(display, kWindowTypeAtom, True)),
          m_applicationTypes{XInternAtom(display, kWindowTypeNormalAtom, True),
                             XInternAtom(display, kWindowTypeDialogAtom, True)},
          m_processId(XInternAtom(display, kProcessIdAtom, True)),
          m_clientList(XInternAtom(display, kClientListAtom, True)) {}

    WindowWalk(const WindowWalk&) = delete;
    WindowWalk& operator=(const WindowWalk&) = delete;

    ~WindowWalk() {
        // Every reply asked for is read, so that none is left queued on the connection.
        Collect();
    }

    bool Usable() const { return m_pConnection && !xcb_connection_has_error(m_pConnection); }

    // Asks for the window's state (and, speculatively, its children: a window without state needs them,
    // and asking both at once saves a round trip) unless already asked.
    void AskState(Window window, bool withTree) {
        TreeFacts& facts = m_tree[window];
        if (facts.state == Fetch::kNotAsked) {
            if (m_wmState == None) {
                facts.state = Fetch::kAnswered;  // no window can have the property
            } else {
                facts.state = Fetch::kAsked;
                Send(Kind::kState, window,
                     xcb_get_property(m_pConnection, 0, window, m_wmState, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                      kWholeProperty)
                         .sequence);
            }
        }
        if (withTree) AskTree(window);
    }

    void AskTree(Window window) {
        TreeFacts& facts = m_tree[window];
        if (facts.tree != Fetch::kNotAsked) return;
        facts.tree = Fetch::kAsked;
        Send(Kind::kTree, window, xcb_query_tree(m_pConnection, window).sequence);
    }

    // Asks for the windows that the window manager manages on the screen of `root`.
    void AskClientList(Window root) {
        m_clientLists[root];
        if (m_clientList == None) return;
        Send(Kind::kClientList, root,
             xcb_get_property(m_pConnection, 0, root, m_clientList, XCB_ATOM_WINDOW, 0, kWholeProperty)
                 .sequence);
    }

    // True when every screen's window manager lists the windows it manages.
    bool HasClientLists() const {
        for (const auto& entry : m_clientLists) {
            if (!entry.second.has_value()) return false;
        }
        return !m_clientLists.empty();
    }

    // The windows that the window managers list, screen after screen.
    std::vector<Window> ListedClients() const {
        std::vector<Window> clients;
        for (const auto& entry : m_clientLists) {
            if (entry.second) clients.insert(clients.end(), entry.second->begin(), entry.second->end());
        }
        return clients;
    }

    // Asks for the window's parent (with its children) unless this walk has read them.
    void AskParent(Window window) {
        if (m_tree[window].inert) Forget(window);
        AskTree(window);
    }

    // Drops what was taken about the window from the last walk, so that the searches read it.
    void Forget(Window window) { m_tree[window] = TreeFacts(); }

    // Asks for everything that deciding on an application window and describing it needs.
    void AskApp(Window app, Window root) {
        if (!m_apps.emplace(app, AppFacts()).second) return;
        const auto property = [&](Kind kind, Atom atom, Atom type, long length) {
            if (atom != None) {
                Send(kind, app, xcb_get_property(m_pConnection, 0, app, atom, type, 0, length).sequence);
            }
        };
        property(Kind::kType, m_windowType, XCB_GET_PROPERTY_TYPE_ANY, kWholeProperty);
        property(Kind::kClass, XA_WM_CLASS, XA_STRING, kClassHintLength);
        property(Kind::kName, XA_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, kTextPropertyLength);
        property(Kind::kPid, m_processId, XCB_GET_PROPERTY_TYPE_ANY, kWholeProperty);
        Send(Kind::kGeometry, app, xcb_get_geometry(m_pConnection, app).sequence);
        // The origin of the window in root coordinates is where its own (0, 0) lies on the root.
        Send(Kind::kPosition, app, xcb_translate_coordinates(m_pConnection, app, root, 0, 0).sequence);
    }

    bool HasPending() const { return !m_pending.empty(); }

    // Every window that this walk asked the server about and found (not those it took unread from the
    // last walk).
    void AppendRead(std::vector<Window>& windows) const {
        for (const auto& [window, facts] : m_tree) {
            if (!facts.inert && !facts.treeFailed && !facts.stateFailed) windows.push_back(window);
        }
        for (const auto& entry : m_apps) {
            if (!m_tree.count(entry.first)) windows.push_back(entry.first);
        }
    }

    // Reads every answer asked for so far.
    void Collect() {
        for (const Pending& pending : m_pending) Receive(pending);
        m_pending.clear();
    }

    const TreeFacts* Tree(Window window) const {
        const auto it = m_tree.find(window);
        return it == m_tree.end() ? nullptr : &it->second;
    }

    // Takes the window's subtree, in which the last walk found no state, as unchanged, without asking.
    void AssumeInert(Window window) {
        TreeFacts& facts = m_tree[window];
        if (facts.state != Fetch::kNotAsked || facts.tree != Fetch::kNotAsked) return;
        facts.state = Fetch::kAnswered;
        facts.tree = Fetch::kAnswered;
        facts.inert = true;
    }

    void Reserve(size_t windows) { m_tree.reserve(windows); }

    // Starts a pass of all searches; what it passes is told apart from earlier passes.
    void BeginPass() { ++m_pass; }

    enum class Passed { kNot, kOnWhatWasRead, kOnTheLastWalksWord };
    // Whether a search of the latest pass passed the window, and on what; `top` receives the top-level
    // window of that search.
    Passed PassedInLastPass(Window window, Window& top) const {
        const TreeFacts* facts = Tree(window);
        if (!facts || facts->pass != m_pass || m_pass == 0) return Passed::kNot;
        top = facts->passTop;
        return facts->inert ? Passed::kOnTheLastWalksWord : Passed::kOnWhatWasRead;
    }

    // The windows taken unread that the latest pass passed in the searches of `tops`.
    std::vector<Window> AssumedInLastPass(const std::unordered_set<Window>& tops) const {
        std::vector<Window> windows;
        for (const auto& [window, facts] : m_tree) {
            if (facts.inert && facts.pass == m_pass && tops.count(facts.passTop)) windows.push_back(window);
        }
        return windows;
    }

    // The application window below `top` as far as the walk has read: the window itself or the first
    // descendant in normal state, children bottom-most first, not below a window in another state.
    void Run(Window top, Search& search) {
        search.id = ++m_searches;
        search.top = top;
        Visit(top, search);
    }

    // Describes `app` when it is a shareable window: not a desktop element, its area readable and its
    // process known.
    bool Describe(Window app, SourceWindowInfo& info) const {
        const auto it = m_apps.find(app);
        if (it == m_apps.end()) return false;
        const AppFacts& facts = it->second;
        if (IsDesktop(facts)) return false;
        info.title = facts.name.failed ? std::string() : TitleFrom(m_pDisplay, facts.name.View());
        if (!facts.geometry) {
            SHARE_TRACE_WARNING(kTraceAttributesFailed);
            return false;
        }
        if (!facts.position || !facts.position->same_screen) {
            SHARE_TRACE_WARNING(kTraceTranslateFailed);
            return false;
        }
        const int x = facts.position->dst_x;
        const int y = facts.position->dst_y;
        info.rect = QELRect(x, y, x + facts.geometry->width, y + facts.geometry->height);
        if (facts.pid.failed) {
            SHARE_TRACE_WARNING(kTraceProcessIdFailed);
            return false;
        }
        info.pid = ProcessIdFrom(facts.pid.View());
        info.window = app;
        return info.pid != 0;
    }

  private:
    enum class Kind : uint8_t {
        kState,
        kTree,
        kClientList,
        kType,
        kClass,
        kName,
        kPid,
        kGeometry,
        kPosition
    };
    struct Pending {
        Kind kind;
        Window window;
        unsigned int sequence;
    };

    void Send(Kind kind, Window window, unsigned int sequence) {
        m_pending.push_back({kind, window, sequence});
    }

    static void Take(PropertyAnswer& answer, xcb_get_property_reply_t* reply, xcb_generic_error_t* error) {
        answer.reply.reset(reply);
        answer.failed = !reply || error;
    }

    void Receive(const Pending& pending) {
        xcb_generic_error_t* error = nullptr;
        switch (pending.kind) {
            case Kind::kState: {
                XcbReply<xcb_get_property_reply_t> reply(
                    xcb_get_property_reply(m_pConnection, {pending.sequence}, &error));
                TreeFacts& facts = m_tree[pending.window];
                facts.state = Fetch::kAnswered;
                facts.stateFailed = !reply || error;
                if (reply) facts.wmState = WindowStateFrom(PropertyAnswer{std::move(reply), false}.View());
                break;
            }
            case Kind::kTree: {
                XcbReply<xcb_query_tree_reply_t> reply(
                    xcb_query_tree_reply(m_pConnection, {pending.sequence}, &error));
                TreeFacts& facts = m_tree[pending.window];
                facts.tree = Fetch::kAnswered;
                facts.treeFailed = !reply || error;
                if (reply) {
                    facts.parent = reply->parent;
                    const xcb_window_t* children = xcb_query_tree_children(reply.get());
                    facts.children.assign(children, children + xcb_query_tree_children_length(reply.get()));
                }
                break;
            }
            case Kind::kClientList: {
                XcbReply<xcb_get_property_reply_t> reply(
                    xcb_get_property_reply(m_pConnection, {pending.sequence}, &error));
                if (reply && !error && reply->type == XCB_ATOM_WINDOW && reply->format == 32) {
                    const auto* clients =
                        static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
                    m_clientLists[pending.window].emplace(clients, clients + reply->value_len);
                }
                break;
            }
            case Kind::kType:
            case Kind::kClass:
            case Kind::kName:
            case Kind::kPid: {
                AppFacts& facts = m_apps[pending.window];
                PropertyAnswer& answer = pending.kind == Kind::kType    ? facts.type
                                         : pending.kind == Kind::kClass ? facts.wmClass
                                         : pending.kind == Kind::kName  ? facts.name
                                                                        : facts.pid;
                Take(answer, xcb_get_property_reply(m_pConnection, {pending.sequence}, &error), error);
                break;
            }
            case Kind::kGeometry:
                m_apps[pending.window].geometry.reset(
                    xcb_get_geometry_reply(m_pConnection, {pending.sequence}, &error));
                break;
            case Kind::kPosition:
                m_apps[pending.window].position.reset(
                    xcb_translate_coordinates_reply(m_pConnection, {pending.sequence}, &error));
                break;
        }
        std::free(error);
    }

    // True when this subtree ends the search (an application window was found in it).
    bool Visit(Window window, Search& search, int depth = 0) const {
        if (depth > kMaxSearchDepth) return false;
        const TreeFacts* facts = Tree(window);
        if (!facts || facts->state != Fetch::kAnswered) {
            search.complete = false;
            ++search.marked;
            search.missing.push_back(window);
            return false;
        }
        if (facts->passedBy == search.id) {
            ++search.marked;
            return false;
        }
        facts->passedBy = search.id;
        facts->pass = m_pass;
        facts->passTop = search.top;
        if (facts->inert) {
            Remember(search, window, kWithdrawnState, true, nullptr);
            if (search.passed) search.passed->back().inert = true;
            return false;
        }
        if (facts->stateFailed && search.final) SHARE_TRACE_WARNING(kTraceStateFailed);
        const int state = facts->stateFailed ? kWithdrawnState : facts->wmState;
        if (state != kWithdrawnState) {
            Remember(search, window, state, false, nullptr);
            if (state != kNormalState) return false;
            search.found = window;
            return true;
        }
        if (facts->tree != Fetch::kAnswered) {
            search.complete = false;
            ++search.marked;
            search.missing.push_back(window);
            return false;
        }
        if (facts->treeFailed) {
            if (search.final) SHARE_TRACE_WARNING(kTraceQueryTreeFailed);
            Remember(search, window, state, false, nullptr);
            return false;
        }
        const size_t remembered = Remember(search, window, state, !facts->stateFailed, &facts->children);
        const unsigned markedBefore = search.marked;
        for (const Window child : facts->children) {
            if (Visit(child, search, depth + 1)) return true;
        }
        // Inert when nothing below had a state, failed or was left unread. Below the top-level window
        // (which is always read again) an inert subtree is remembered as its root alone.
        if (search.passed && search.marked == markedBefore && !facts->stateFailed) {
            RememberedNode& node = (*search.passed)[remembered];
            node.inert = true;
            if (window != search.top) {
                node.children.clear();
                search.passed->resize(remembered + 1);
            }
        }
        return false;
    }

    // Records a node that the search passed; every node that is not part of an inert subtree marks the
    // search. Answers the node's place in the record.
    static size_t Remember(Search& search, Window window, int state, bool mayBeInert,
                           const std::vector<Window>* children) {
        if (!mayBeInert || state != kWithdrawnState) ++search.marked;
        if (!search.passed) return 0;
        RememberedNode node;
        node.window = window;
        node.state = state;
        if (children) node.children = *children;
        search.passed->push_back(std::move(node));
        return search.passed->size() - 1;
    }

    bool IsDesktop(const AppFacts& facts) const {
        if (facts.type.failed) {
            SHARE_TRACE_WARNING(kTraceWindowTypeFailed);
            return false;
        }
        const WindowTypeVerdict verdict = WindowTypeFrom(facts.type.View(), m_applicationTypes);
        if (verdict != WindowTypeVerdict::kAskClassHint) return verdict == WindowTypeVerdict::kDesktopElement;
        std::string instance;
        if (facts.wmClass.failed || !InstanceNameFrom(facts.wmClass.View(), instance)) {
            SHARE_TRACE_THINNED(g_classHintTraceThinner, RK_TRACE_WARNING, kTraceClassHintFailed);
            return false;
        }
        return IsDesktopInstanceName(instance.data(), instance.size());
    }

    Display* m_pDisplay;
    xcb_connection_t* m_pConnection;
    const Atom m_wmState;
    const Atom m_windowType;
    const ApplicationWindowTypes m_applicationTypes;
    const Atom m_processId;
    const Atom m_clientList;
    std::vector<Pending> m_pending;
    unsigned m_searches = 0;
    unsigned m_pass = 0;
    std::unordered_map<Window, TreeFacts> m_tree;
    std::unordered_map<Window, AppFacts> m_apps;
    // Each root's client list; none where the window manager keeps none (or there is none).
    std::unordered_map<Window, std::optional<std::vector<Window>>> m_clientLists;
};

// Asks for what each search still misses; answers whether anything new was asked.
bool AskMissing(WindowWalk& walk, const Search& search) {
    bool asked = false;
    for (const Window window : search.missing) {
        const TreeFacts* facts = walk.Tree(window);
        asked = asked || !facts || facts->state == Fetch::kNotAsked || facts->tree == Fetch::kNotAsked;
        walk.AskState(window, true);
    }
    return asked;
}

// Sends the requests that re-read each remembered search, and the remembered application windows'
// properties, so that an unchanged desktop is read in one round trip.
void AskRemembered(WindowWalk& walk, const RememberedSearches& memory) {
    for (const auto& [top, remembered] : memory) {
        for (const RememberedNode& node : remembered.nodes) {
            // The top-level window is always read: it has no parent whose children vouch for it.
            if (node.inert && node.window != top) continue;
            walk.AskState(node.window, node.state == kWithdrawnState);
        }
        if (remembered.app) walk.AskApp(remembered.app, remembered.root);
    }
}

// An inert subtree whose parent lists exactly the same children as last time is taken to be unchanged.
void AssumeRememberedInert(WindowWalk& walk, const RememberedSearches& memory) {
    for (const auto& [top, remembered] : memory) {
        std::unordered_set<Window> inert;
        for (const RememberedNode& node : remembered.nodes) {
            if (node.inert && node.window != top) inert.insert(node.window);
        }
        if (inert.empty()) continue;
        for (const RememberedNode& node : remembered.nodes) {
            if (node.children.empty()) continue;
            const TreeFacts* facts = walk.Tree(node.window);
            if (!facts || facts->tree != Fetch::kAnswered || facts->treeFailed ||
                facts->children != node.children) {
                continue;
            }
            for (const Window child : node.children) {
                if (inert.count(child)) walk.AssumeInert(child);
            }
        }
    }
}

struct Screen {
    int number;
    Window root;
};

// The screen's top-level windows, top-most first.
std::vector<Window> TopLevels(const WindowWalk& walk, const Screen& screen) {
    std::vector<Window> tops;
    const TreeFacts* root = walk.Tree(screen.root);
    if (root && root->tree == Fetch::kAnswered && !root->treeFailed) {
        tops.assign(root->children.rbegin(), root->children.rend());
    }
    return tops;
}

// Reads until every search has what it needs, and asks for the properties of each application window
// found.
void Complete(WindowWalk& walk, const std::vector<Screen>& screens) {
    for (int round = 0; round < kMaxRounds; ++round) {
        bool asked = false;
        walk.BeginPass();
        for (const Screen& screen : screens) {
            for (const Window top : TopLevels(walk, screen)) {
                Search search;
                walk.Run(top, search);
                asked = AskMissing(walk, search) || asked;
                if (search.complete && search.found) walk.AskApp(search.found, screen.root);
            }
        }
        if (!asked && !walk.HasPending()) break;
        walk.Collect();
    }
}

// The parts taken unread from the last walk that belong to a top-level window in which a window that
// the window manager lists lies, or may lie, unseen. Judged on the searches' latest pass (Complete's).
// A listed window that a search passed on what this walk read is where the walk saw it. Any other is
// followed up its ancestors, a round trip a level, to the first window a search passed: one read by
// this walk means the listed window lies after the window that search found (or below a window with
// another state); one taken unread means it may be hidden there, and so may be anything else that
// search took unread. A listed window in `absent` was found not to exist before, and is not asked about.
std::vector<Window> PartsHidingListedWindows(WindowWalk& walk, const std::vector<Screen>& screens,
                                             const std::unordered_set<Window>& absent) {
    std::unordered_set<Window> hiding;  // top-level windows
    // Answers whether the window's place is known.
    const auto placed = [&](Window window) {
        Window top = 0;
        switch (walk.PassedInLastPass(window, top)) {
            case WindowWalk::Passed::kNot:
                return false;
            case WindowWalk::Passed::kOnTheLastWalksWord:
                hiding.insert(top);
                return true;
            case WindowWalk::Passed::kOnWhatWasRead:
                return true;
        }
        return true;
    };
    std::vector<Window> unplaced;
    for (const Window client : walk.ListedClients()) {
        if (!placed(client) && !absent.count(client)) unplaced.push_back(client);
    }
    std::unordered_set<Window> roots;
    for (const Screen& screen : screens) roots.insert(screen.root);
    for (int round = 0; round < kMaxRounds && !unplaced.empty(); ++round) {
        for (const Window window : unplaced) walk.AskParent(window);
        walk.Collect();
        std::unordered_set<Window> above;
        for (const Window window : unplaced) {
            const TreeFacts* facts = walk.Tree(window);
            // Gone, or a top-level window that came after the root was read: nothing is hidden.
            if (!facts || facts->treeFailed || facts->parent == 0 || roots.count(facts->parent)) continue;
            if (!placed(facts->parent)) above.insert(facts->parent);
        }
        unplaced.assign(above.begin(), above.end());
    }
    return hiding.empty() ? std::vector<Window>() : walk.AssumedInLastPass(hiding);
}

// Keeps in `absent` the listed windows that do not exist, as far as this walk knows: those found so now,
// and those found so before that no search passed now. What is no longer listed is dropped, so the set
// never holds more than the lists do.
void RememberAbsent(const WindowWalk& walk, std::unordered_set<Window>& absent) {
    std::unordered_set<Window> still;
    for (const Window client : walk.ListedClients()) {
        Window top = 0;
        const TreeFacts* facts = walk.Tree(client);
        const bool failed = facts && facts->treeFailed;
        if (failed ||
            (absent.count(client) && walk.PassedInLastPass(client, top) == WindowWalk::Passed::kNot))
            still.insert(client);
    }
    absent = std::move(still);
}

// Walks every screen's top-level windows and appends the application windows found, top-most first.
// `memory` is what the last walk of this connection remembered and becomes what this one remembers.
void WalkScreens(Display* display, std::vector<SourceWindowInfo>& windows, WalkMemory& memory,
                 std::vector<Window>* read) {
    WindowWalk walk(display);
    if (!walk.Usable()) return;
    std::vector<Screen> screens;
    screens.reserve(XScreenCount(display));
    for (int i = 0; i < XScreenCount(display); ++i) screens.push_back({i, XRootWindow(display, i)});

    // A search remembered for too long is forgotten: its top-level window is walked in full this time.
    // Windows that appeared together are walked in full together, which costs one slower walk instead
    // of slowing every walk a little.
    for (auto it = memory.searches.begin(); it != memory.searches.end();) {
        if (++it->second.walks >= kWalksBeforeFullWalk) {
            it = memory.searches.erase(it);
        } else {
            ++it;
        }
    }
    if (++memory.absentWalks >= kWalksBeforeFullWalk) {
        memory.absent.clear();
        memory.absentWalks = 0;
    }
    const RememberedSearches previous = std::move(memory.searches);
    memory.searches.clear();

    // The roots' children, the client lists and everything remembered are asked in one go. A remembered
    // top-level window that is no longer a root's child costs a failed request or two, and is then
    // forgotten.
    size_t known = 0;
    for (const auto& entry : previous) {
        for (const RememberedNode& node : entry.second.nodes) known += 1 + node.children.size();
    }
    walk.Reserve(known);
    for (const Screen& screen : screens) {
        walk.AskTree(screen.root);
        walk.AskClientList(screen.root);
    }
    AskRemembered(walk, previous);
    walk.Collect();
    const bool assumes = walk.HasClientLists();
    if (assumes) AssumeRememberedInert(walk, previous);
    Complete(walk, screens);
    for (int check = 0; assumes && check < kMaxRechecks; ++check) {
        const std::vector<Window> hiding = PartsHidingListedWindows(walk, screens, memory.absent);
        if (hiding.empty()) break;
        for (const Window part : hiding) walk.Forget(part);
        Complete(walk, screens);
    }

    std::vector<std::pair<Window, Window>> apps;  // application window, root
    for (const Screen& screen : screens) {
        const TreeFacts* root = walk.Tree(screen.root);
        if (!root || root->treeFailed) {
            SHARE_TRACE_WARNING(kTraceScreenTreeFailed << screen.number);
            continue;
        }
        for (const Window top : TopLevels(walk, screen)) {
            RememberedSearch remembered;
            const auto before = previous.find(top);
            if (before != previous.end()) remembered.walks = before->second.walks;
            remembered.root = screen.root;
            Search search;
            search.final = true;
            search.passed = &remembered.nodes;
            walk.Run(top, search);
            remembered.app = search.found;
            memory.searches[top] = std::move(remembered);
            if (search.found) apps.emplace_back(search.found, screen.root);
        }
    }
    RememberAbsent(walk, memory.absent);
    for (const auto& [app, root] : apps) walk.AskApp(app, root);
    walk.Collect();
    for (const auto& entry : apps) {
        SourceWindowInfo info;
        if (walk.Describe(entry.first, info)) windows.push_back(std::move(info));
    }
    if (read) walk.AppendRead(*read);
}

}  // namespace

Window GetApplicationWindow(Display* display, Window window) {
    if (!display || window == 0) return 0;
    WindowWalk walk(display);
    if (!walk.Usable()) return 0;
    walk.AskState(window, true);
    for (int round = 0; round < kMaxRounds; ++round) {
        walk.Collect();
        Search search;
        walk.Run(window, search);
        if (!AskMissing(walk, search)) break;
    }
    Search search;
    search.final = true;
    walk.Run(window, search);
    return search.found;
}

void GetWindowSource(Display* display, std::vector<SourceWindowInfo>& windows, std::vector<Window>* read) {
    if (!display || XScreenCount(display) < 1) return;
    WalkMemoryStore* store = WalkMemoryStore::Instance();
    WalkMemory memory = store ? store->Take(display) : WalkMemory();
    WalkScreens(display, windows, memory, read);
    if (store) store->Give(display, std::move(memory));
}

void ForgetWindowWalks(Display* display) {
    WalkMemoryStore* store = WalkMemoryStore::Instance();
    if (display && store) store->Take(display);
}

bool RemembersWindowWalks(const Display* display) {
    WalkMemoryStore* store = WalkMemoryStore::Instance();
    return display && store && store->Holds(display);
}

}  // namespace LinuxX11Utils
