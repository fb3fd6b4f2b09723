// The backup-file reader on arbitrary bytes: no crash; every value it accepts carries its
// register value and the text the module's value shows as (a code the tables lack included),
// and writes out to a file that reads back the same.

#include "backupfile.h"
#include "fuzzcheck.h"

int fuzz_backup(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const auto backup = config::readBackup(input, &error);
    if (!backup) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    for (const config::BackupEntry &e : backup->entries) {
        FUZZ_CHECK(e.parameter != nullptr);
        if (e.error.isEmpty() && e.parameter->writable) {
            FUZZ_CHECK(e.raw.has_value());
            FUZZ_CHECK(e.value == module::displayText(*e.parameter, *e.raw));
        }
    }
    const auto again = config::readBackup(config::writeBackup(*backup), &error);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->entries.size() == backup->entries.size());
    for (qsizetype i = 0; i < again->entries.size(); ++i) {
        FUZZ_CHECK(again->entries[i].parameter == backup->entries[i].parameter);
        FUZZ_CHECK(again->entries[i].raw == backup->entries[i].raw);
        FUZZ_CHECK(again->entries[i].error == backup->entries[i].error);
    }
    return 0;
}
