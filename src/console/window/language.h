#pragma once
// The window's language. Chinese is the window as its form and code write it; English comes from
// the translation built into the program. At start the option --lang or the setting
// Config/Language chooses: "zh" (the default, whatever the system's language), "en", or "system"
// (English unless the system's language is Chinese). The expert view changes it at run time:
// every window then receives a LanguageChange event and writes its texts again.

#include <QString>

#include <optional>

namespace language {

enum class Choice { Chinese, English, System };

// "zh", "en" or "system"; nothing for any other text.
std::optional<Choice> parse(const QString &text);
QString name(Choice choice);

// The setting Config/Language; Chinese when it is missing or not one of the three.
Choice configured();
void remember(Choice choice);

// Whether a choice shows English on this system.
bool english(Choice choice);

// Installs the translation of `choice` in the application, replacing the one installed before;
// false when the English translation cannot be loaded (the window stays Chinese then).
bool apply(Choice choice);
// Whether English is installed now.
bool englishShown();
// The choice the window shows now: the last one applied (by --lang, the setting or the expert
// view), Chinese when English could not be loaded. It can differ from the setting: --lang en
// shows English and leaves the setting as it was.
Choice shown();

} // namespace language
