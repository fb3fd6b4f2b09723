/*
 * Keeps the chosen interface language in the settings and switches the running program to it. The
 * source texts are Chinese, so Chinese means no translator and English means one installed.
 * remember only stores a choice; apply makes it take effect.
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

// Owns the translator, because installTranslator does not take ownership. Null means the source
// texts are shown.
std::unique_ptr<QTranslator> &installed()
{
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

Choice &applied()
{
    static Choice choice = Choice::Chinese;
    return choice;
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

// A missing or unknown setting parses to nothing and so gives Chinese.
Choice configured() { return parse(QSettings().value(Key).toString()).value_or(Choice::Chinese); }

void remember(Choice choice) { QSettings().setValue(Key, name(choice)); }

bool english(Choice choice)
{
    // A system in any language but Chinese gets English, a French one for example.
    if (choice == Choice::System)
        return QLocale::system().language() != QLocale::Chinese;
    return choice == Choice::English;
}

bool apply(Choice choice)
{
    std::unique_ptr<QTranslator> &current = installed();
    if (!english(choice)) {
        // Set before the removal, which sends a LanguageChange as well.
        applied() = choice;
        if (current) {
            QCoreApplication::removeTranslator(current.get());
            current.reset();
        }
        return true;
    }
    if (!current) {
        auto translator = std::make_unique<QTranslator>();
        // On a failed load the language and the recorded choice stay as they were.
        if (!translator->load(QStringLiteral(":/i18n/rv42-console_en.qm")))
            return false;
        current = std::move(translator);
        // Set before the install, whose LanguageChange the windows answer by asking shown().
        applied() = choice;
        QCoreApplication::installTranslator(current.get());
    }
    // Reached with the translator already in place too: going from English to System on an English
    // system changes only the recorded choice.
    applied() = choice;
    return true;
}

bool englishShown() { return installed() != nullptr; }

Choice shown() { return applied(); }

} // namespace language
