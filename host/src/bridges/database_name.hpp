#pragma once
// Which names the SQL bridge accepts for a database file in the configuration folder.

#include <string_view>

namespace tazu::bridges {

/// Whether `name` is a plain file name that stays inside the folder it is joined to on
/// every system: not empty, not "." or "..", without a separator, a drive ("C:") or a NUL,
/// and not a Windows device name. Windows opens a device for CON, PRN, AUX, NUL, COM0-9,
/// LPT0-9 (and COM or LPT with a superscript 1, 2 or 3), CONIN$, CONOUT$ and CLOCK$ in any
/// case, also with an extension or trailing dots and spaces ("nul.db", "COM1 .x"), so
/// "sqlite:NUL" would open no file at all; these are refused on every system alike.
bool isPlainDatabaseName(std::string_view name);

}  // namespace tazu::bridges
