// A 1280x800 window for surf to draw into (`surf -e <id>`), so that surf's
// page is as large as the shell's main window. Prints the embedding id, then
// runs until it is ended.
#include <cstdio>

#include <gtk/gtk.h>
#include <gtk/gtkx.h>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    GtkWidget* socket = gtk_socket_new();
    gtk_container_add(GTK_CONTAINER(window), socket);
    gtk_widget_show_all(window);
    std::printf("%lu\n", static_cast<unsigned long>(gtk_socket_get_id(GTK_SOCKET(socket))));
    std::fflush(stdout);
    gtk_main();
}
