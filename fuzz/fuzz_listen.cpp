// The line analyser on arbitrary chunks at arbitrary times: no crash; it never holds more than
// two frames' bytes undecided; and once listening ends every byte fed is counted once, in a
// frame or in no frame, as its events say too.

#include "analyser.h"
#include "fuzzcheck.h"

int fuzz_listen(const uint8_t *data, size_t size)
{
    FuzzInput in{data, size};
    static const qint32 rates[] = {1200, 9600, 19200, 115200};
    listen::Settings settings;
    settings.line = {rates[in.byte() % 4], in.byte() % 3, 1 + in.byte() % 2};
    settings.responseTimeoutNs = qint64(1 + in.byte()) * 1'000'000;
    listen::Analyser a(settings);
    qint64 t = 0;
    qint64 frameBytes = 0;
    qint64 noFrameBytes = 0;
    const auto count = [&] {
        for (const listen::Event &e : a.takeEvents()) {
            if (e.kind == listen::Event::Kind::FrameHeard) {
                FUZZ_CHECK(!e.frame.bytes.isEmpty() && e.frame.bytes.size() <= 256);
                FUZZ_CHECK(e.frame.startNs <= e.frame.endNs);
                frameBytes += e.frame.bytes.size();
            } else if (e.kind == listen::Event::Kind::NoFrame) {
                FUZZ_CHECK(e.noFrameBytes > 0 && e.noFrameBytes == e.frame.bytes.size());
                noFrameBytes += e.noFrameBytes;
            }
        }
    };
    while (!in.done()) {
        // A gap of 0 to 65 ms in 1 us steps (sometimes backwards: a clock that is not given in
        // order), then a chunk of 0 to 255 bytes; a chunk of 0 bytes is time passing.
        const uint16_t gap = in.word();
        t += (gap & 0x8000) ? -qint64(gap & 0xFF) * 1000 : qint64(gap) * 1000;
        const size_t n = std::min<size_t>(in.byte(), in.left());
        if (n == 0) {
            a.advance(t);
        } else {
            a.feed(QByteArray(reinterpret_cast<const char *>(data + in.pos), qsizetype(n)), t);
            in.pos += n;
        }
        FUZZ_CHECK(a.bytesHeld() <= 2 * 256);
        count();
    }
    a.finish(t + 10'000'000'000);
    count();
    FUZZ_CHECK(a.bytesHeld() == 0);
    FUZZ_CHECK(a.bytesInFrames() + a.bytesInNoFrame() == a.bytesFed());
    FUZZ_CHECK(frameBytes == a.bytesInFrames());
    FUZZ_CHECK(noFrameBytes == a.bytesInNoFrame());
    const listen::Stats s = a.stats();
    for (const listen::StationStats &st : s.stations) {
        FUZZ_CHECK(st.responses.count() == st.replies);
        if (st.responses.count() > 0) {
            FUZZ_CHECK(st.responses.minNs() <= st.responses.quantileNs(0.5));
            FUZZ_CHECK(st.responses.quantileNs(0.95) <= st.responses.maxNs());
        }
    }
    return 0;
}
