#pragma once

// The top-level windows of an X screen, each watched by a DAMAGE monitor
// from its creation: what the timing tools see of a program's windows.

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <map>
#include <string>

namespace hinoteku::bench {

struct DamageWatch {
  xcb_window_t root = 0;
  int damageEvent = 0;  // the response type of a DAMAGE notify
};

// Asks the root window of the screen for every window created, configured
// and mapped below it; throws std::runtime_error when the server has no
// DAMAGE extension. The watch is in place when it returns.
DamageWatch watchNewWindows(xcb_connection_t* c, int screen);

// The window's title (_NET_WM_NAME, else WM_NAME); empty when it has none.
std::string windowTitle(xcb_connection_t* c, xcb_window_t w);

// Follows a create, configure or map notify in windows, whose values hold
// at least damage, x, y, width, height and mapped: a created window starts
// afresh with a monitor reporting at level. Returns the window when the
// event mapped a watched one, for the caller's own notes; otherwise none.
template <class Window>
Window* followWindows(xcb_connection_t* c, std::map<xcb_window_t, Window>& windows,
                      xcb_generic_event_t* ev, xcb_damage_report_level_t level) {
  const int type = ev->response_type & 0x7f;
  if (type == XCB_CREATE_NOTIFY) {
    auto* e = reinterpret_cast<xcb_create_notify_event_t*>(ev);
    Window& w = windows[e->window];
    w = Window{};
    w.x = e->x;
    w.y = e->y;
    w.width = e->width;
    w.height = e->height;
    w.damage = xcb_generate_id(c);
    xcb_damage_create(c, w.damage, e->window, level);
    xcb_flush(c);
  } else if (type == XCB_CONFIGURE_NOTIFY) {
    auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(ev);
    if (auto f = windows.find(e->window); f != windows.end()) {
      f->second.x = e->x;
      f->second.y = e->y;
      f->second.width = e->width;
      f->second.height = e->height;
    }
  } else if (type == XCB_MAP_NOTIFY) {
    auto* e = reinterpret_cast<xcb_map_notify_event_t*>(ev);
    if (auto f = windows.find(e->window); f != windows.end()) {
      f->second.mapped = true;
      return &f->second;
    }
  }
  return nullptr;
}

}  // namespace hinoteku::bench
