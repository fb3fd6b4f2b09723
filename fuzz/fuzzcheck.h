#pragma once
// Entry functions shared by the libFuzzer targets and the corpus replay test. Each takes one
// input and aborts (after saying which invariant broke) when the code under test misbehaves, so
// that libFuzzer records the input and the replay test fails on it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                       \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

int fuzz_codec(const uint8_t *data, size_t size);
int fuzz_sim(const uint8_t *data, size_t size);
int fuzz_comm(const uint8_t *data, size_t size);
int fuzz_backup(const uint8_t *data, size_t size);
int fuzz_framer(const uint8_t *data, size_t size);
int fuzz_mbap(const uint8_t *data, size_t size);
int fuzz_echo(const uint8_t *data, size_t size);
int fuzz_plan(const uint8_t *data, size_t size);
int fuzz_record(const uint8_t *data, size_t size);
int fuzz_meter(const uint8_t *data, size_t size);
int fuzz_commission(const uint8_t *data, size_t size);
int fuzz_port(const uint8_t *data, size_t size);
int fuzz_listen(const uint8_t *data, size_t size);
// Needs a QApplication; fuzz_console_init creates one (offscreen) unless one exists.
void fuzz_console_init();
int fuzz_console(const uint8_t *data, size_t size);

// A cursor over the fuzzer's bytes; reads past the end give 0.
struct FuzzInput
{
    const uint8_t *data;
    size_t size;
    size_t pos = 0;
    bool done() const { return pos >= size; }
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    uint16_t word() { return uint16_t(byte() << 8 | byte()); }
    uint32_t dword() { return uint32_t(word()) << 16 | word(); }
    size_t left() const { return pos < size ? size - pos : 0; }
};
