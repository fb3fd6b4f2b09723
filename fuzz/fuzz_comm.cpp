// The port object's burst assembly with no device: bytes handed in as a poll would store them,
// polls under a fake millisecond counter that runs across its 32-bit wrap, and takes. A model of
// the buffer and of the silence rule is the oracle.

#include "ccomm.h"
#include "fuzzcheck.h"

#include <QByteArray>

#include <algorithm>

// Input: a start value for the counter (4 bytes; it is placed just below the wrap when its top
// bit is set), then operations:
//   0..3  receive: the next byte gives a length (times 1 for op 0, 64 for op 1, 1024 for
//         ops 2 and 3), filled from the input, cycled
//   4..5  poll after the next byte's milliseconds (op 5: times 16)
//   6     take the bytes (GetData)
//   7     poll after a jump of the next 4 bytes' milliseconds
int fuzz_comm(const uint8_t *data, size_t size)
{
    FuzzInput in{data, size};
    quint32 start = in.dword();
    if (start & 0x80000000u)
        start = 0xFFFFFFFFu - (start & 0x3FFu);
    quint32 now = start;
    const auto realCounter = cComm::tickCounter;
    cComm::tickCounter = [&now] { return now; };

    {
        cComm comm;
        int raised = 0;
        QObject::connect(&comm, &cComm::OnComm, [&raised] { ++raised; });

        QByteArray model;              // the bytes the object should keep
        bool pending = false;          // bytes arrived and no OnComm since
        quint32 lastArrival = now;
        const QByteArray fill = size ? QByteArray(reinterpret_cast<const char *>(data), qsizetype(size))
                                     : QByteArray(1, '\x5A');

        while (!in.done()) {
            const uint8_t op = in.byte() & 0x07;
            switch (op) {
            case 0:
            case 1:
            case 2:
            case 3: {
                const int unit = op == 0 ? 1 : op == 1 ? 64 : 1024;
                const int n = int(in.byte()) * unit;
                QByteArray chunk;
                chunk.reserve(n);
                while (chunk.size() < n)
                    chunk.append(fill.left(n - int(chunk.size())));
                comm.Receive(chunk.constData(), n);
                if (n > 0) {
                    model.append(chunk.left(std::max(0, cComm::RecvBuffSize - int(model.size()))));
                    pending = true;
                    lastArrival = now;
                }
                break;
            }
            case 4:
            case 5:
            case 7: {
                const quint32 step = op == 7 ? in.dword() : quint32(in.byte()) * (op == 5 ? 16 : 1);
                now += step; // wraps like the system's counter
                const int before = raised;
                comm.Poll();
                const bool due = pending && quint32(now - lastArrival) > 100;
                FUZZ_CHECK(raised - before == (due ? 1 : 0));
                if (due)
                    pending = false;
                break;
            }
            case 6: {
                const QByteArray got = comm.GetData();
                if (model.isEmpty())
                    FUZZ_CHECK(got.size() == 1);
                else
                    FUZZ_CHECK(got == model);
                model.clear();
                FUZZ_CHECK(comm.DataLen() == 0);
                break;
            }
            }
            FUZZ_CHECK(comm.DataLen() >= 0 && comm.DataLen() <= cComm::RecvBuffSize);
            FUZZ_CHECK(comm.DataLen() == model.size());
        }
    }
    cComm::tickCounter = realCounter;
    return 0;
}
