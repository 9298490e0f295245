// What the shell's web-process extension and its web views say to each other.
// The extension (velnor-web-extension.so, in WEB_EXTENSIONS_DIR beside the
// program) runs in every web process of the shell's views. Before a frame's
// script dialog or print reaches the view, it tells the view which origin
// asks and which origin the top frame has, from where no script of the page
// can reach or forge it; the view lets through only what it was told of.
#pragma once

namespace velnor {

// Beside the program; the engine loads every module in it into its web processes.
inline constexpr const char* WEB_EXTENSIONS_DIR = "web-extensions";

// A frame calls alert, confirm, prompt or print: parameters (the call's name,
// the frame's origin, the top frame's origin as the frame sees it: empty when
// they differ), GVariant "(sss)". The engine's dialog follows for the first
// three; a print is only announced, and the view prints if it may.
inline constexpr const char* DIALOG_NOTICE = "velnor:dialog";
// The call announced last has returned: what it asked is answered.
inline constexpr const char* DIALOG_NOTICE_END = "velnor:dialog-end";
// Whether the page now holds a frame of another origin than the top frame's
// (or of none at all), GVariant "(b)"; sent with the page's first document and
// each time it changes.
inline constexpr const char* FOREIGN_FRAMES = "velnor:foreign-frames";

}  // namespace velnor
