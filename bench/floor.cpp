// The floor of the first-pixels benchmark: the least a GTK 4 + WebKitGTK 6.0
// window does to show WebGL, one page that draws one quad. Its marks go to the
// diagnostic log through the program's own timing code, taken where the
// program takes them: "page start" as its first script runs, "first frame
// drawn" right after the frame that draws, "first frame shown" as the frame
// after it begins (once that one is composited).
//   TORVANE_TIMING=1 floor
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>

#include "platform/timing.hpp"

namespace {

constexpr const char* kPage = R"(<!DOCTYPE html>
<html>
<body style="margin: 0; overflow: hidden; background: #000">
<canvas id="surface"></canvas>
<script>
const mark = (name) => webkit.messageHandlers.floor.postMessage({ name, at: performance.timeOrigin + performance.now() });
mark("page start");
const surface = document.getElementById("surface");
surface.width = innerWidth;
surface.height = innerHeight;
const gl = surface.getContext("webgl2", { alpha: true, preserveDrawingBuffer: true });
function shader(type, source) {
  const made = gl.createShader(type);
  gl.shaderSource(made, source);
  gl.compileShader(made);
  return made;
}
const program = gl.createProgram();
gl.attachShader(program, shader(gl.VERTEX_SHADER, "attribute vec2 p; void main() { gl_Position = vec4(p, 0.0, 1.0); }"));
gl.attachShader(program, shader(gl.FRAGMENT_SHADER, "precision mediump float; void main() { gl_FragColor = vec4(0.2, 0.6, 1.0, 1.0); }"));
gl.bindAttribLocation(program, 0, "p");
gl.linkProgram(program);
gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-0.5, -0.5, 0.5, -0.5, -0.5, 0.5, 0.5, 0.5]), gl.STATIC_DRAW);
gl.enableVertexAttribArray(0);
gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
requestAnimationFrame(() => {
  gl.viewport(0, 0, surface.width, surface.height);
  gl.clear(gl.COLOR_BUFFER_BIT);
  gl.useProgram(program);
  gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
  mark("first frame drawn");
  requestAnimationFrame(() => mark("first frame shown"));
});
</script>
</body>
</html>)";

void on_mark(WebKitUserContentManager*, JSCValue* message, gpointer) {
  JSCValue* name = jsc_value_object_get_property(message, "name");
  JSCValue* at = jsc_value_object_get_property(message, "at");
  char* text = jsc_value_to_string(name);
  torvane::timing::mark_at(text, jsc_value_to_double(at));
  g_free(text);
  g_object_unref(name);
  g_object_unref(at);
}

void open_window(GtkApplication* app, gpointer) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_mark), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "floor", nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_window_set_child(GTK_WINDOW(window), view);
  g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget*, gpointer) { torvane::timing::mark("window mapped"); }),
                   nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main() {
  GtkApplication* app = gtk_application_new("org.torvane.Floor", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(open_window), nullptr);
  int status = g_application_run(G_APPLICATION(app), 0, nullptr);
  g_object_unref(app);
  return status;
}
