/*
 * Sets up the X side of window timing: it subscribes to window events on a screen's root and reads
 * window titles. Both wait for the server's replies, so they block for round trips.
 */
#include "damagewatch.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace hinoteku::bench {

DamageWatch watchNewWindows(xcb_connection_t* c, int screen) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_damage_id);
  if (ext == nullptr || !ext->present) throw std::runtime_error("the X server has no DAMAGE extension");
  // DAMAGE expects a client to negotiate the version before its other requests; the reply itself
  // is not needed.
  std::free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
  DamageWatch watch;
  // The server assigns extension event codes at run time, so the notify's code is an offset from
  // first_event.
  watch.damageEvent = ext->first_event + XCB_DAMAGE_NOTIFY;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen; ++i) xcb_screen_next(&it);
  watch.root = it.data->root;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, watch.root, XCB_CW_EVENT_MASK, &mask);
  // A round trip, so that nothing created from now on is missed.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return watch;
}

std::string windowTitle(xcb_connection_t* c, xcb_window_t w) {
  auto atom = [c](const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = r != nullptr ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
  };
  for (const xcb_atom_t prop : {atom("_NET_WM_NAME"), xcb_atom_t(XCB_ATOM_WM_NAME)}) {
    // The length counts 32-bit units, so at most 4096 bytes are read.
    auto* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
    if (r == nullptr) continue;
    // The property value has no terminating zero, so its length is passed.
    std::string s(static_cast<const char*>(xcb_get_property_value(r)),
                  std::size_t(xcb_get_property_value_length(r)));
    std::free(r);
    if (!s.empty()) return s;
  }
  return {};
}

}  // namespace hinoteku::bench
