#include <glib.h>

#include <string>

#include "app/run.hpp"
#include "context_data.hpp"

int main() {
    // The program's name is the application's identifier, the name of its
    // desktop entry: GTK gives it to every window as the Wayland app id and the
    // X11 WM_CLASS, so the desktop ties the windows to the entry and its icon.
    const std::string identifier(vatuno::context::data::kIdentifier);
    g_set_prgname(identifier.c_str());
    vatuno::app::run();
}
