/*
 * Turns the dialog command's JSON arguments into OpenDialogOptions and shows a GTK file chooser
 * built from them without blocking. open_dialog_options reads the options leniently.
 * show_open_dialog builds the chooser, adds case-insensitive filter patterns and a starting
 * folder, then hands one heap-allocated OpenRequest to both the response and destroy handlers. The
 * response handler answers with the chosen path or paths and destroys the dialog. The destroy
 * handler answers null when nothing was answered yet and frees the request, so `done` runs at most
 * once.
 */
#include "linux/webview_dialog.h"

#include <filesystem>

namespace velnor {
namespace {

// A number or null under the key reads the same as a missing key.
std::optional<std::string> text_member(const nlohmann::json& o, const char* key) {
  if (auto it = o.find(key); it != o.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

// Only a JSON boolean true counts; a missing key, or the string "true", gives false.
bool flag_member(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

// "png" -> "*.[pP][nN][gG]": GTK 3 matches patterns case-sensitively.
std::string extension_pattern(const std::string& ext) {
  // A lone "*" stays the match-anything pattern instead of becoming "*.*".
  if (ext == "*") return "*";
  std::string pattern = "*.";
  for (char c : ext) {
    // Characters without case, such as digits, stay as they are: "mp3" becomes "*.[mM][pP]3".
    const char lower = static_cast<char>(g_ascii_tolower(c)),
               upper = static_cast<char>(g_ascii_toupper(c));
    pattern += lower == upper ? std::string(1, c) : std::string{'[', lower, upper, ']'};
  }
  return pattern;
}

// Lives from show_open_dialog until the dialog's destroy signal. `answered` stops the null answer
// of on_destroy from following the real answer given in on_response.
struct OpenRequest {
  std::function<void(nlohmann::json)> done;
  bool multiple = false;
  bool answered = false;

  void answer(nlohmann::json value) {
    if (answered) return;
    answered = true;
    done(std::move(value));
  }
};

// gtk_file_chooser_get_filenames returns owned copies, which are freed once they have been copied
// into the JSON array.
nlohmann::json chosen_paths(GtkFileChooser* chooser, bool multiple) {
  nlohmann::json paths = nlohmann::json::array();
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* f = files; f; f = f->next) paths.push_back(static_cast<const char*>(f->data));
  g_slist_free_full(files, g_free);
  // Nothing chosen gives null; otherwise one path without `multiple`, or the whole array with it.
  if (paths.empty()) return nullptr;
  return multiple ? paths : paths[0];
}

// Any response but accept answers null, including cancel and closing by the window manager.
// Destroying the dialog afterwards fires on_destroy, whose answer is then ignored.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<OpenRequest*>(data);
  request->answer(response == GTK_RESPONSE_ACCEPT
                      ? chosen_paths(GTK_FILE_CHOOSER(dialog), request->multiple)
                      : nullptr);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* request = static_cast<OpenRequest*>(data);
  request->answer(nullptr);  // closed with its parent before any answer
  // on_response answers before it destroys the dialog, so it never touches the request after it is
  // freed here.
  delete request;
}

// Filesystem errors land in `ec` and read as false instead of throwing. A missing path still opens
// in its parent folder when that parent exists.
void set_default_path(GtkFileChooser* chooser, const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  const auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty() && std::filesystem::is_directory(parent, ec))
    gtk_file_chooser_set_current_folder(chooser, parent.c_str());
  if (std::filesystem::exists(path, ec)) gtk_file_chooser_select_filename(chooser, path.c_str());
}

}  // namespace

OpenDialogOptions open_dialog_options(const nlohmann::json& args) {
  OpenDialogOptions o;
  // Anything but an object holding an "options" object gives all defaults.
  if (!args.is_object() || !args.contains("options") || !args["options"].is_object()) return o;
  const auto& opts = args["options"];
  o.title = text_member(opts, "title");
  o.default_path = text_member(opts, "defaultPath");
  o.multiple = flag_member(opts, "multiple");
  o.directory = flag_member(opts, "directory");
  if (auto it = opts.find("filters"); it != opts.end() && it->is_array()) {
    for (const auto& f : *it) {
      if (!f.is_object()) continue;
      // A filter without a string name gets an empty name.
      FileFilterSpec spec{text_member(f, "name").value_or(""), {}};
      if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
        for (const auto& e : *ext)
          if (e.is_string() && !e.get<std::string>().empty()) spec.extensions.push_back(e);
      // A filter is dropped when none of its extensions is a non-empty string.
      if (!spec.extensions.empty()) o.filters.push_back(std::move(spec));
    }
  }
  return o;
}

void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& options,
                      std::function<void(nlohmann::json)> done) {
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title =
      options.title.value_or(options.directory ? "Select Folder" : "Open File");
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                  "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // When the parent window closes, this destroys the dialog too, which reaches on_destroy and
  // answers null.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  for (const auto& spec : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, spec.name.c_str());
    for (const auto& ext : spec.extensions)
      gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  if (options.default_path) set_default_path(chooser, *options.default_path);

  // From here the request belongs to the dialog's signals, and on_destroy is the only place that
  // frees it.
  auto* request = new OpenRequest{std::move(done), options.multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), request);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), request);
  gtk_widget_show(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace velnor
