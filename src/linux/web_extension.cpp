// The shell's web-process extension (velnor-web-extension.so): see
// web_extension.h. The engine tells its views nothing of the frame that asks
// for a script dialog or for printing, so the frame's own calls say it first.
//
// Before any script of a frame runs, its alert, confirm, prompt and print are
// replaced by native calls. alert, confirm and prompt announce the frame's
// origin and the top frame's to the view, call the engine's own from the
// shell's script world, and announce the end; print only announces, and the
// view prints if it may. The page's scripts can neither reach that world nor
// forge an announcement: a page that finds another way to the engine's
// dialogs, or undoes the replacement, reaches the view unannounced, and the
// view refuses it. Beside that, the view is told whether the page holds a
// frame of another origin, as frames come and go.
#include "linux/web_extension.h"

#include <webkit2/webkit-web-extension.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velnor {
namespace {

// The shell's script world, named by the view (the command bridge's).
WebKitScriptWorld* shell_world = nullptr;

constexpr const char* FRAMES_KEY = "velnor-frames";

// A frame's own origin, and the top frame's as the frame sees it: not at all
// when the two differ.
constexpr const char* ORIGIN_SCRIPT = "self.origin";
constexpr const char* TOP_ORIGIN_SCRIPT =
    "(() => { try { return top.origin; } catch (e) { return ''; } })()";

// The text a script gives in the shell's world of `frame`; empty when it gives
// no text.
std::string evaluated_text(WebKitFrame* frame, const char* script) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, shell_world);
  JSCValue* value = jsc_context_evaluate(context, script, -1);
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  std::string out = text ? text : "";
  g_free(text);
  jsc_context_clear_exception(context);
  g_object_unref(value);
  g_object_unref(context);
  return out;
}

void notify(WebKitWebPage* page, const char* name, GVariant* parameters) {
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, parameters), nullptr,
                                       nullptr, nullptr);
}

// ---- the frames of another origin ---------------------------------------------

struct PageFrames;

struct FrameWatch {
  PageFrames* frames;
  WebKitFrame* frame;  // not held: the watch ends when the frame goes
};

// The page's frames of another origin than its top frame's, and what the view
// was last told of them (nothing yet, at first).
struct PageFrames {
  GWeakRef page;
  std::map<WebKitFrame*, FrameWatch*> foreign;
  std::optional<bool> told;
};

void tell_the_view(PageFrames& frames) {
  const bool any = !frames.foreign.empty();
  if (frames.told == any) return;
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&frames.page));
  if (!page) return;
  frames.told = any;
  notify(page, FOREIGN_FRAMES, g_variant_new("(b)", any));
  g_object_unref(page);
}

void on_frame_gone(gpointer data, GObject*) {
  auto* watch = static_cast<FrameWatch*>(data);
  PageFrames& frames = *watch->frames;
  frames.foreign.erase(watch->frame);
  delete watch;
  tell_the_view(frames);
}

void free_page_frames(gpointer data) {
  auto* frames = static_cast<PageFrames*>(data);
  for (auto& [frame, watch] : frames->foreign) {
    g_object_weak_unref(G_OBJECT(frame), on_frame_gone, watch);
    delete watch;
  }
  g_weak_ref_clear(&frames->page);
  delete frames;
}

PageFrames& frames_of(WebKitWebPage* page) {
  auto* frames = static_cast<PageFrames*>(g_object_get_data(G_OBJECT(page), FRAMES_KEY));
  if (!frames) {
    frames = new PageFrames;
    g_weak_ref_init(&frames->page, page);
    g_object_set_data_full(G_OBJECT(page), FRAMES_KEY, frames, free_page_frames);
  }
  return *frames;
}

// The frame has a new document: of the top frame's origin or not.
void sort_frame(WebKitWebPage* page, WebKitFrame* frame) {
  const std::string origin = evaluated_text(frame, ORIGIN_SCRIPT);
  const bool foreign =
      origin.empty() || origin == "null" || origin != evaluated_text(frame, TOP_ORIGIN_SCRIPT);
  PageFrames& frames = frames_of(page);
  auto known = frames.foreign.find(frame);
  if (foreign && known == frames.foreign.end()) {
    auto* watch = new FrameWatch{&frames, frame};
    g_object_weak_ref(G_OBJECT(frame), on_frame_gone, watch);
    frames.foreign[frame] = watch;
  } else if (!foreign && known != frames.foreign.end()) {
    g_object_weak_unref(G_OBJECT(frame), on_frame_gone, known->second);
    delete known->second;
    frames.foreign.erase(known);
  }
  tell_the_view(frames);
}

// ---- the replaced calls ----------------------------------------------------------

struct Replaced {
  GWeakRef page;
  GWeakRef frame;
  std::string name;  // alert, confirm, prompt or print
};

// The answer a dismissed dialog gives.
JSCValue* dismissed(JSCContext* context, const std::string& name) {
  if (name == "confirm") return jsc_value_new_boolean(context, FALSE);
  if (name == "prompt") return jsc_value_new_null(context);
  return jsc_value_new_undefined(context);
}

// A value of the shell's world as a value of the page's.
JSCValue* carried_over(JSCContext* to, JSCValue* value) {
  if (jsc_value_is_boolean(value)) return jsc_value_new_boolean(to, jsc_value_to_boolean(value));
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    JSCValue* out = jsc_value_new_string(to, text);
    g_free(text);
    return out;
  }
  if (jsc_value_is_null(value)) return jsc_value_new_null(to);
  return jsc_value_new_undefined(to);
}

// The engine's own call in the shell's world of `frame`, with text arguments
// (none where the page gave undefined).
JSCValue* engine_call(WebKitFrame* frame, const std::string& name,
                      const std::vector<std::optional<std::string>>& texts) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, shell_world);
  JSCValue* global = jsc_context_get_global_object(context);
  JSCValue* call = jsc_value_object_get_property(global, name.c_str());
  std::vector<JSCValue*> values;
  for (const auto& text : texts)
    values.push_back(text ? jsc_value_new_string(context, text->c_str())
                          : jsc_value_new_undefined(context));
  JSCValue* answer = jsc_value_is_function(call)
                         ? jsc_value_function_callv(call, values.size(), values.data())
                         : jsc_value_new_undefined(context);
  jsc_context_clear_exception(context);
  for (JSCValue* v : values) g_object_unref(v);
  g_object_unref(call);
  g_object_unref(global);
  g_object_unref(context);
  return answer;
}

JSCValue* call_replaced(GPtrArray* args, Replaced* replaced) {
  JSCContext* page_context = jsc_context_get_current();
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&replaced->page));
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&replaced->frame));
  JSCValue* result = nullptr;
  if (page && frame) {
    // The arguments become text first: turning an object into text runs the
    // page's own script, which must not run once the call is announced.
    std::vector<std::optional<std::string>> texts;
    bool failed = false;
    for (guint i = 0; i < args->len && !failed; ++i) {
      auto* arg = static_cast<JSCValue*>(args->pdata[i]);
      if (jsc_value_is_undefined(arg)) {
        texts.emplace_back();
        continue;
      }
      char* text = jsc_value_to_string(arg);
      failed = jsc_context_get_exception(page_context) != nullptr;
      texts.emplace_back(text ? text : "");
      g_free(text);
    }
    if (failed) {
      result = jsc_value_new_undefined(page_context);  // the page gets its exception
    } else {
      const std::string origin = evaluated_text(frame, ORIGIN_SCRIPT);
      const std::string top = evaluated_text(frame, TOP_ORIGIN_SCRIPT);
      notify(page, DIALOG_NOTICE,
             g_variant_new("(sss)", replaced->name.c_str(), origin.c_str(), top.c_str()));
      if (replaced->name != "print") {
        JSCValue* answer = engine_call(frame, replaced->name, texts);
        notify(page, DIALOG_NOTICE_END, nullptr);
        result = carried_over(page_context, answer);
        g_object_unref(answer);
      }
    }
  }
  if (!result) result = dismissed(page_context, replaced->name);
  if (frame) g_object_unref(frame);
  if (page) g_object_unref(page);
  return result;
}

void free_replaced(gpointer data) {
  auto* replaced = static_cast<Replaced*>(data);
  g_weak_ref_clear(&replaced->page);
  g_weak_ref_clear(&replaced->frame);
  delete replaced;
}

// A new global object of a frame, before any script of the frame runs in it:
// in the shell's world, which every frame has, the frame has a new document;
// in the page's world, the calls are replaced.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (!shell_world) return;
  if (world == shell_world) sort_frame(page, frame);
  if (world != webkit_script_world_get_default()) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* global = jsc_context_get_global_object(context);
  for (const char* name : {"alert", "confirm", "prompt", "print"}) {
    auto* replaced = new Replaced{{}, {}, name};
    g_weak_ref_init(&replaced->page, page);
    g_weak_ref_init(&replaced->frame, frame);
    JSCValue* call = jsc_value_new_function_variadic(context, name, G_CALLBACK(call_replaced),
                                                     replaced, free_replaced, JSC_TYPE_VALUE);
    jsc_value_object_set_property(global, name, call);
    g_object_unref(call);
  }
  g_object_unref(global);
  g_object_unref(context);
}

}  // namespace
}  // namespace velnor

// The engine's entry: the view names the shell's script world.
extern "C" __attribute__((visibility("default"))) void
webkit_web_extension_initialize_with_user_data(WebKitWebExtension*, const GVariant* data) {
  if (data && g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE_STRING))
    velnor::shell_world = webkit_script_world_new_with_name(
        g_variant_get_string(const_cast<GVariant*>(data), nullptr));
  for (WebKitScriptWorld* world : {webkit_script_world_get_default(), velnor::shell_world})
    if (world)
      g_signal_connect(world, "window-object-cleared", G_CALLBACK(velnor::on_window_object_cleared),
                       nullptr);
}
