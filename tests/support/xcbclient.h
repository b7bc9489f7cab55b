#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hinoteku::test {

// The few calls of libxcb that find windows by title and send
// WM_DELETE_WINDOW, loaded at run time so that the test binaries link nothing
// of X.
//
// Xvfb runs no window manager, so nothing would turn a click on a title bar's
// close button into WM_DELETE_WINDOW: the tests send that message themselves,
// as a window manager does, so Qt runs the window's closeEvent. (xdotool's
// windowclose destroys the window without one, and windowkill cuts the
// connection; neither runs closeEvent.)
class XcbClient {
 public:
  XcbClient();
  ~XcbClient();
  XcbClient(const XcbClient&) = delete;
  XcbClient& operator=(const XcbClient&) = delete;

  bool loaded() const;

  // Asks the window to close, as a window manager does when its close button is pressed.
  bool sendDeleteWindow(const std::string& display, std::uint32_t window);

  // A window on the screen and its title in UTF-8.
  struct Window {
    std::uint32_t id;
    std::string title;
  };
  // Every viewable window of the display and its title as a window manager reads it:
  // _NET_WM_NAME, else WM_NAME by its type. Nothing when the display does not answer.
  std::optional<std::vector<Window>> viewableWindows(const std::string& display);

  // One property of a window as stored: its type's name and its bytes.
  struct Property {
    std::string type;
    std::string bytes;
  };
  std::optional<Property> property(const std::string& display, std::uint32_t window,
                                   const std::string& name);

 private:
  struct Connection;
  struct Cookie {
    unsigned int sequence;
  };
  struct ScreenIterator {
    const std::uint32_t* screen;  // the screen's first field is its root window
    int rem;
    int index;
  };
  struct TreeReply {
    std::uint8_t responseType;
    std::uint8_t pad0;
    std::uint16_t sequence;
    std::uint32_t length;
    std::uint32_t root;
    std::uint32_t parent;
    std::uint16_t childrenLength;
    std::uint8_t pad1[14];
  };
  struct AttributesReply {
    std::uint8_t responseType;
    std::uint8_t backingStore;
    std::uint16_t sequence;
    std::uint32_t length;
    std::uint32_t visual;
    std::uint16_t windowClass;
    std::uint8_t bitGravity;
    std::uint8_t winGravity;
    std::uint32_t backingPlanes;
    std::uint32_t backingPixel;
    std::uint8_t saveUnder;
    std::uint8_t mapIsInstalled;
    std::uint8_t mapState;
    std::uint8_t overrideRedirect;
  };
  struct PropertyReply {
    std::uint8_t responseType;
    std::uint8_t format;
    std::uint16_t sequence;
    std::uint32_t length;
    std::uint32_t type;
    std::uint32_t bytesAfter;
    std::uint32_t valueLength;
    std::uint8_t pad0[12];
  };
  struct AtomReply {
    std::uint8_t responseType;
    std::uint8_t pad0;
    std::uint16_t sequence;
    std::uint32_t length;
    std::uint32_t atom;
  };
  struct ClientMessage {
    std::uint8_t responseType;
    std::uint8_t format;
    std::uint16_t sequence;
    std::uint32_t window;
    std::uint32_t type;
    std::uint32_t data32[5];
  };
  static_assert(sizeof(ClientMessage) == 32, "an X event is 32 bytes");
  using Connect = Connection* (*)(const char*, int*);
  using HasError = int (*)(Connection*);
  using InternAtom = Cookie (*)(Connection*, std::uint8_t, std::uint16_t, const char*);
  using InternAtomReply = AtomReply* (*)(Connection*, Cookie, void**);
  using SendEvent = Cookie (*)(Connection*, std::uint8_t, std::uint32_t, std::uint32_t, const char*);
  using Flush = int (*)(Connection*);
  using Disconnect = void (*)(Connection*);
  using GetSetup = const void* (*)(Connection*);
  using RootsIterator = ScreenIterator (*)(const void*);
  using QueryTree = Cookie (*)(Connection*, std::uint32_t);
  using QueryTreeReply = TreeReply* (*)(Connection*, Cookie, void**);
  using TreeChildren = std::uint32_t* (*)(const TreeReply*);
  using GetAttributes = Cookie (*)(Connection*, std::uint32_t);
  using GetAttributesReply = AttributesReply* (*)(Connection*, Cookie, void**);
  using GetProperty = Cookie (*)(Connection*, std::uint8_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                 std::uint32_t, std::uint32_t);
  using GetPropertyReply = PropertyReply* (*)(Connection*, Cookie, void**);
  using PropertyValue = void* (*)(const PropertyReply*);
  using PropertyValueLength = int (*)(const PropertyReply*);
  using GetAtomName = Cookie (*)(Connection*, std::uint32_t);
  using GetAtomNameReply = void* (*)(Connection*, Cookie, void**);
  using AtomNameText = char* (*)(const void*);
  using AtomNameLength = int (*)(const void*);

  std::uint32_t atom(Connection* c, const std::string& name);
  Connection* connect(const std::string& display);
  std::optional<Property> read(Connection* c, std::uint32_t window, std::uint32_t property);
  std::string title(Connection* c, std::uint32_t window);
  void collect(Connection* c, std::uint32_t window, int depth, std::vector<Window>& found);

  void* lib_ = nullptr;
  Connect connect_ = nullptr;
  HasError hasError_ = nullptr;
  InternAtom internAtom_ = nullptr;
  InternAtomReply internAtomReply_ = nullptr;
  SendEvent sendEvent_ = nullptr;
  Flush flush_ = nullptr;
  Disconnect disconnect_ = nullptr;
  GetSetup getSetup_ = nullptr;
  RootsIterator rootsIterator_ = nullptr;
  QueryTree queryTree_ = nullptr;
  QueryTreeReply queryTreeReply_ = nullptr;
  TreeChildren treeChildren_ = nullptr;
  GetAttributes getAttributes_ = nullptr;
  GetAttributesReply getAttributesReply_ = nullptr;
  GetProperty getProperty_ = nullptr;
  GetPropertyReply getPropertyReply_ = nullptr;
  PropertyValue propertyValue_ = nullptr;
  PropertyValueLength propertyValueLength_ = nullptr;
  GetAtomName getAtomName_ = nullptr;
  GetAtomNameReply getAtomNameReply_ = nullptr;
  AtomNameText atomNameText_ = nullptr;
  AtomNameLength atomNameLength_ = nullptr;
};

}  // namespace hinoteku::test
