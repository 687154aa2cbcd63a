// The floor the window is measured against: a bare GTK window with a WebKitGTK view, every
// setting at WebKit's default, the same size as the application's window, loading a trivial
// page whose script posts one message that is answered at once. When KEELPOST_TRACE_CALLS
// names a file, a line is appended to it once that message is answered, as the application
// does for its calls, so one driver times both (bench_shell_launch).
//   floor_window                 stays open until closed or sent SIGTERM

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

const char kPage[] = R"(<!doctype html><html><head><meta charset="utf-8"><title>floor</title></head>
<body><p>floor</p><script>window.webkit.messageHandlers.floor.postMessage('["ready"]');</script></body></html>)";

void trace(const char* line) {
    const char* path = std::getenv("KEELPOST_TRACE_CALLS");
    if (!path || !*path) return;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t n = ::write(fd, line, std::strlen(line));
    (void)n;
    ::close(fd);
}

gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* null = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, null);
    g_object_unref(null);
    trace("ready\n");
    return TRUE;
}

}  // namespace

int main() {
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(onMessage), nullptr);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "http://localhost/");
    gtk_widget_show_all(window);
    auto quit = [](gpointer w) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(w));
        return G_SOURCE_REMOVE;
    };
    g_unix_signal_add(SIGTERM, quit, window);
    g_unix_signal_add(SIGINT, quit, window);
    gtk_main();
    return 0;
}
