// A reference meter's answer to MEAS:VOLT:DC? or MEAS:CURR:DC? (the first byte chooses, the
// rest is the answer): no crash; an answer is taken as a reading exactly when it is a SCPI
// number (ASCII white space around it), finite and not SCPI's over range, and then it is that
// number (amperes in mA); any other is refused with the answer quoted, its control characters
// shown as \xNN, never raw.

#include "fuzzcheck.h"
#include "meter.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace {

// The number the answer is by SCPI's grammar, read by std::from_chars; nothing otherwise.
std::optional<double> reference(const QByteArray &answer)
{
    std::string text(answer.constData(), size_t(answer.size()));
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && space(text.back()))
        text.pop_back();
    size_t i = 0;
    while (i < text.size() && space(text[i]))
        ++i;
    text.erase(0, i);
    const auto digit = [&](size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
    size_t p = 0;
    if (p < text.size() && (text[p] == '+' || text[p] == '-'))
        ++p;
    size_t digits = 0;
    while (digit(p))
        ++p, ++digits;
    if (p < text.size() && text[p] == '.') {
        ++p;
        while (digit(p))
            ++p, ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
        ++p;
        if (p < text.size() && (text[p] == '+' || text[p] == '-'))
            ++p;
        if (!digit(p))
            return std::nullopt;
        while (digit(p))
            ++p;
    }
    if (p != text.size())
        return std::nullopt;
    // from_chars takes no leading '+' and refuses what a double cannot hold (1E-400, 1E400).
    const char *begin = text.c_str() + (text[0] == '+' ? 1 : 0);
    double v = 0;
    const auto [end, ec] = std::from_chars(begin, text.c_str() + text.size(), v);
    return ec == std::errc() && end == text.c_str() + text.size() && std::isfinite(v) ? std::optional<double>(v)
                                                                                      : std::nullopt;
}

} // namespace

int fuzz_meter(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const auto quantity = data[0] & 1 ? testplan::Meter::Quantity::Current : testplan::Meter::Quantity::Voltage;
    const QByteArray answer(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const testplan::Meter::Reading r = testplan::scpiReading(quantity, answer);
    const QString shown = testplan::scpiAnswerText(answer);
    for (const QChar c : shown)
        FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() != 0x7f);
    const std::optional<double> expected = reference(answer);
    if (expected && std::abs(*expected) < 9e37) {
        FUZZ_CHECK(r.error.isEmpty());
        FUZZ_CHECK(r.value.has_value());
        FUZZ_CHECK(*r.value == (quantity == testplan::Meter::Quantity::Current ? *expected * 1000.0 : *expected));
        return 0;
    }
    FUZZ_CHECK(!r.value.has_value());
    FUZZ_CHECK(r.error.contains(QLatin1Char('"') + shown + QLatin1Char('"')));
    return 0;
}
