#include "support/xcbclient.h"

#include <dlfcn.h>

#include <cstdlib>

namespace hinoteku::test {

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
}

XcbClient::~XcbClient() {
  if (lib_ != nullptr) dlclose(lib_);
}

bool XcbClient::loaded() const {
  return connect_ && hasError_ && internAtom_ && internAtomReply_ && sendEvent_ && flush_ &&
         disconnect_;
}

bool XcbClient::sendDeleteWindow(const std::string& display, std::uint32_t window) {
  if (!loaded()) return false;
  Connection* c = connect_(display.c_str(), nullptr);
  if (c == nullptr) return false;
  bool sent = false;
  if (hasError_(c) == 0) {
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
      sendEvent_(c, 0, window, 0, reinterpret_cast<const char*>(&ev));
      // A round trip, so the server has the event before the connection closes.
      sent = atom(c, "WM_DELETE_WINDOW") == del;
    }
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
