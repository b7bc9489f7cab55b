#pragma once

#include <cstdint>
#include <string>

namespace hinoteku::test {

// The few calls of libxcb that send WM_DELETE_WINDOW, loaded at run time so
// that the test binaries link nothing of X.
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

 private:
  struct Connection;
  struct Cookie {
    unsigned int sequence;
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

  std::uint32_t atom(Connection* c, const std::string& name);

  void* lib_ = nullptr;
  Connect connect_ = nullptr;
  HasError hasError_ = nullptr;
  InternAtom internAtom_ = nullptr;
  InternAtomReply internAtomReply_ = nullptr;
  SendEvent sendEvent_ = nullptr;
  Flush flush_ = nullptr;
  Disconnect disconnect_ = nullptr;
};

}  // namespace hinoteku::test
