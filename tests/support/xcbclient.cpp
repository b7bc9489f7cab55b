/*
 * Talks to the X server through libxcb functions looked up at run time. The public calls that
 * query or message a display open a connection of their own and disconnect before returning, so
 * only the function pointers last between calls. A request yields a cookie, and the matching reply
 * function waits for the answer; a null reply is taken as a failure or as a window that has gone.
 * Replies are heap blocks owned by the caller, so what is needed is copied out before they are
 * freed.
 */
#include "support/xcbclient.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>

namespace hinoteku::test {

// A missing library leaves every pointer null, and a missing symbol leaves that one null. Nothing
// is raised here; loaded() tells whether the object can be used.
XcbClient::XcbClient() {
  lib_ = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (lib_ == nullptr) return;
  connect_ = reinterpret_cast<Connect>(dlsym(lib_, "xcb_connect"));
  hasError_ = reinterpret_cast<HasError>(dlsym(lib_, "xcb_connection_has_error"));
  internAtom_ = reinterpret_cast<InternAtom>(dlsym(lib_, "xcb_intern_atom"));
  internAtomReply_ = reinterpret_cast<InternAtomReply>(dlsym(lib_, "xcb_intern_atom_reply"));
  sendEvent_ = reinterpret_cast<SendEvent>(dlsym(lib_, "xcb_send_event"));
  flush_ = reinterpret_cast<Flush>(dlsym(lib_, "xcb_flush"));
  disconnect_ = reinterpret_cast<Disconnect>(dlsym(lib_, "xcb_disconnect"));
  getSetup_ = reinterpret_cast<GetSetup>(dlsym(lib_, "xcb_get_setup"));
  rootsIterator_ = reinterpret_cast<RootsIterator>(dlsym(lib_, "xcb_setup_roots_iterator"));
  queryTree_ = reinterpret_cast<QueryTree>(dlsym(lib_, "xcb_query_tree"));
  queryTreeReply_ = reinterpret_cast<QueryTreeReply>(dlsym(lib_, "xcb_query_tree_reply"));
  treeChildren_ = reinterpret_cast<TreeChildren>(dlsym(lib_, "xcb_query_tree_children"));
  getAttributes_ = reinterpret_cast<GetAttributes>(dlsym(lib_, "xcb_get_window_attributes"));
  getAttributesReply_ = reinterpret_cast<GetAttributesReply>(dlsym(lib_, "xcb_get_window_attributes_reply"));
  getProperty_ = reinterpret_cast<GetProperty>(dlsym(lib_, "xcb_get_property"));
  getPropertyReply_ = reinterpret_cast<GetPropertyReply>(dlsym(lib_, "xcb_get_property_reply"));
  propertyValue_ = reinterpret_cast<PropertyValue>(dlsym(lib_, "xcb_get_property_value"));
  propertyValueLength_ = reinterpret_cast<PropertyValueLength>(dlsym(lib_, "xcb_get_property_value_length"));
  getAtomName_ = reinterpret_cast<GetAtomName>(dlsym(lib_, "xcb_get_atom_name"));
  getAtomNameReply_ = reinterpret_cast<GetAtomNameReply>(dlsym(lib_, "xcb_get_atom_name_reply"));
  atomNameText_ = reinterpret_cast<AtomNameText>(dlsym(lib_, "xcb_get_atom_name_name"));
  atomNameLength_ = reinterpret_cast<AtomNameLength>(dlsym(lib_, "xcb_get_atom_name_name_length"));
}

XcbClient::~XcbClient() {
  if (lib_ != nullptr) dlclose(lib_);
}

// connect() asks this first. The helpers need a Connection that only connect() gives, so they call
// the pointers without checking them again.
bool XcbClient::loaded() const {
  return connect_ && hasError_ && internAtom_ && internAtomReply_ && sendEvent_ && flush_ &&
         disconnect_ && getSetup_ && rootsIterator_ && queryTree_ && queryTreeReply_ && treeChildren_ &&
         getAttributes_ && getAttributesReply_ && getProperty_ && getPropertyReply_ && propertyValue_ &&
         propertyValueLength_ && getAtomName_ && getAtomNameReply_ && atomNameText_ && atomNameLength_;
}

XcbClient::Connection* XcbClient::connect(const std::string& display) {
  if (!loaded()) return nullptr;
  Connection* c = connect_(display.c_str(), nullptr);
  // xcb_connect returns an object even when the display cannot be reached, so its error state has
  // to be asked for. The failed object must still be disconnected, which frees it.
  if (c != nullptr && hasError_(c) != 0) {
    disconnect_(c);
    return nullptr;
  }
  return c;
}

std::optional<XcbClient::Property> XcbClient::read(Connection* c, std::uint32_t window,
                                                   std::uint32_t property) {
  // Any type, up to 64 KiB: far more than any title.
  PropertyReply* reply = getPropertyReply_(c, getProperty_(c, 0, window, property, 0, 0, 16384), nullptr);
  if (reply == nullptr) return std::nullopt;
  std::optional<Property> found;
  // Type 0 means that the window has no such property. A property that exists but is empty is
  // still returned, with no bytes.
  if (reply->type != 0) {
    Property p;
    p.bytes.assign(static_cast<const char*>(propertyValue_(reply)), std::size_t(propertyValueLength_(reply)));
    // The type arrives as a number, and its name costs a second round trip. If that fails, the
    // property is returned with an empty type.
    if (void* name = getAtomNameReply_(c, getAtomName_(c, reply->type), nullptr)) {
      p.type.assign(atomNameText_(name), std::size_t(atomNameLength_(name)));
      std::free(name);
    }
    found = std::move(p);
  }
  std::free(reply);
  return found;
}

// The title as a window manager reads it: _NET_WM_NAME is UTF-8 by definition;
// WM_NAME is read by its type, Latin-1 for STRING. COMPOUND_TEXT is read only
// where it holds ASCII alone, in which it is ASCII itself.
std::string XcbClient::title(Connection* c, std::uint32_t window) {
  if (const auto net = read(c, window, atom(c, "_NET_WM_NAME")); net && net->type == "UTF8_STRING") {
    return net->bytes;
  }
  const auto old = read(c, window, 39);  // WM_NAME, predefined
  if (!old) return {};
  if (old->type == "UTF8_STRING") return old->bytes;
  const bool ascii =
      std::all_of(old->bytes.begin(), old->bytes.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
  if (ascii) return old->bytes;
  if (old->type != "STRING") return {};
  std::string utf8;
  for (const char ch : old->bytes) {
    // Plain char may be signed, and the shift below would then drag sign bits along. As an
    // example, 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9, the two UTF-8 bytes of that
    // Latin-1 letter.
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      utf8 += ch;
    } else {
      utf8 += static_cast<char>(0xC0 | (b >> 6));
      utf8 += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return utf8;
}

void XcbClient::collect(Connection* c, std::uint32_t window, int depth, std::vector<Window>& found) {
  TreeReply* tree = queryTreeReply_(c, queryTree_(c, window), nullptr);
  if (tree == nullptr) return;
  // The child list lies inside the reply, so it is copied before the reply is freed; the loop and
  // the recursion below still need it.
  const std::vector<std::uint32_t> children(treeChildren_(tree), treeChildren_(tree) + tree->childrenLength);
  std::free(tree);
  for (const std::uint32_t child : children) {
    AttributesReply* attributes = getAttributesReply_(c, getAttributes_(c, child), nullptr);
    if (attributes == nullptr) continue;  // gone meanwhile
    const bool viewable = attributes->mapState == 2;  // XCB_MAP_STATE_VIEWABLE
    std::free(attributes);
    // Leaves out the whole subtree too, since nothing beneath an unmapped window can be viewable.
    if (!viewable) continue;
    found.push_back({child, title(c, child)});
    // The root is entered at depth 0, so windows down to nine levels below it are found.
    if (depth < 8) collect(c, child, depth + 1, found);
  }
}

std::optional<std::vector<XcbClient::Window>> XcbClient::viewableWindows(const std::string& display) {
  Connection* c = connect(display);
  if (c == nullptr) return std::nullopt;
  std::vector<Window> found;
  const ScreenIterator screens = rootsIterator_(getSetup_(c));
  // Looks at the first screen alone. The setup data belongs to the connection, so it is read
  // before the disconnect.
  if (screens.screen != nullptr) collect(c, *screens.screen, 0, found);
  disconnect_(c);
  return found;
}

std::optional<XcbClient::Property> XcbClient::property(const std::string& display, std::uint32_t window,
                                                       const std::string& name) {
  Connection* c = connect(display);
  if (c == nullptr) return std::nullopt;
  const std::uint32_t a = atom(c, name);
  // Atom 0 means that the name lookup failed, so there is nothing to ask the window for.
  std::optional<Property> found = a != 0 ? read(c, window, a) : std::nullopt;
  disconnect_(c);
  return found;
}

bool XcbClient::sendDeleteWindow(const std::string& display, std::uint32_t window) {
  Connection* c = connect(display);
  if (c == nullptr) return false;
  bool sent = false;
  const std::uint32_t protocols = atom(c, "WM_PROTOCOLS");
  const std::uint32_t del = atom(c, "WM_DELETE_WINDOW");
  if (protocols != 0 && del != 0) {
    ClientMessage ev{};
    ev.responseType = 33;  // XCB_CLIENT_MESSAGE
    ev.format = 32;
    ev.window = window;
    ev.type = protocols;
    ev.data32[0] = del;
    ev.data32[1] = 0;  // XCB_CURRENT_TIME
    // With no propagation and an empty event mask, the server delivers the event to the client
    // that created the window.
    sendEvent_(c, 0, window, 0, reinterpret_cast<const char*>(&ev));
    // A round trip, so the server has the event before the connection closes.
    sent = atom(c, "WM_DELETE_WINDOW") == del;
  }
  disconnect_(c);
  return sent;
}

std::uint32_t XcbClient::atom(Connection* c, const std::string& name) {
  AtomReply* reply = internAtomReply_(
      c, internAtom_(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
  if (reply == nullptr) return 0;
  const std::uint32_t a = reply->atom;
  std::free(reply);
  return a;
}

}  // namespace hinoteku::test
