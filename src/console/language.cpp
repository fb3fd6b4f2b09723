/*
 * Switches the program between its Chinese source texts and the built-in English translation, and
 * keeps the choice in the settings. parse() and name() convert between setting text and Choice,
 * english() settles what System means here, and apply() acts on the answer. The translator held by
 * installed() is the only state: it is set exactly while English is installed.
 */
#include "language.h"

#include <QCoreApplication>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

#include <memory>

namespace language {

namespace {

const QString Key = QStringLiteral("Config/Language");

std::unique_ptr<QTranslator> &installed()
{
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

} // namespace

std::optional<Choice> parse(const QString &text)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("zh"))
        return Choice::Chinese;
    if (t == QLatin1String("en"))
        return Choice::English;
    if (t == QLatin1String("system"))
        return Choice::System;
    return std::nullopt;
}

QString name(Choice choice)
{
    switch (choice) {
    case Choice::English: return QStringLiteral("en");
    case Choice::System: return QStringLiteral("system");
    case Choice::Chinese: break;
    }
    return QStringLiteral("zh");
}

// A missing setting reads as an empty string, which parse() rejects, so it ends as Chinese just
// like an unknown word.
Choice configured() { return parse(QSettings().value(Key).toString()).value_or(Choice::Chinese); }

void remember(Choice choice) { QSettings().setValue(Key, name(choice)); }

bool english(Choice choice)
{
    if (choice == Choice::System)
        return QLocale::system().language() != QLocale::Chinese;
    return choice == Choice::English;
}

bool apply(Choice choice)
{
    std::unique_ptr<QTranslator> &current = installed();
    if (!english(choice)) {
        if (current) {
            QCoreApplication::removeTranslator(current.get());
            current.reset();
        }
        return true;
    }
    // English is already in place; a second translator would only make Qt send another
    // LanguageChange event.
    if (current)
        return true;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral(":/i18n/rv42-console_en.qm")))
        return false;
    QCoreApplication::installTranslator(translator.get());
    current = std::move(translator);
    return true;
}

bool englishShown() { return installed() != nullptr; }

} // namespace language
