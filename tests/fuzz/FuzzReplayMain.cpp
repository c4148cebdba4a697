// Runs a fuzz target without libFuzzer: every file of the seed folders, then
// a fixed number of deterministic mutations of them. Bounded in time, so CI
// can run it with any compiler.
//
//   <program> [--iterations N] [--seed S] [--max-length L] <file or folder>...

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size);

namespace {

void runOne(const QByteArray& input)
{
    // A private copy, so reads past the end are the target's own fault.
    std::vector<uint8_t> copy(input.begin(), input.end());
    LLVMFuzzerTestOneInput(copy.data(), copy.size());
}

QByteArray mutate(const std::vector<QByteArray>& seeds, std::mt19937_64& random, qsizetype maxLength)
{
    const auto pick = [&](uint64_t bound) { return bound == 0 ? 0 : random() % bound; };
    QByteArray out = seeds.at(pick(seeds.size()));
    static const uint8_t interesting[] = {0x00, 0x01, 0x0F, 0x10, 0x7F, 0x80, 0xFE, 0xFF, '<', '>', '/', '"', 'b'};
    const int rounds = 1 + int(pick(8));
    for (int round = 0; round < rounds; ++round) {
        const qsizetype at = qsizetype(pick(uint64_t(out.size()) + 1));
        switch (pick(7)) {
        case 0: // flip a bit
            if (!out.isEmpty())
                out[at % out.size()] = char(out.at(at % out.size()) ^ (1 << pick(8)));
            break;
        case 1: // an interesting byte
            if (!out.isEmpty())
                out[at % out.size()] = char(interesting[pick(sizeof interesting)]);
            break;
        case 2: // insert random bytes
            for (int n = int(pick(16)); n > 0; --n)
                out.insert(at, char(random()));
            break;
        case 3: // delete a run
            out.remove(at, qsizetype(pick(32)));
            break;
        case 4: // truncate
            out.truncate(at);
            break;
        case 5: { // splice in a piece of another seed
            const QByteArray& other = seeds.at(pick(seeds.size()));
            const qsizetype from = qsizetype(pick(uint64_t(other.size()) + 1));
            out.insert(at, other.mid(from, qsizetype(pick(64))));
            break;
        }
        default: // duplicate a run (deep nesting, repeated members)
            out.insert(at, out.mid(at, qsizetype(pick(64))));
            break;
        }
    }
    if (out.size() > maxLength)
        out.truncate(maxLength);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    long long iterations = 10000;
    unsigned long long seed = 1;
    qsizetype maxLength = 1 << 16;
    std::vector<QByteArray> seeds;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--iterations" && i + 1 < argc) {
            iterations = std::stoll(argv[++i]);
        } else if (arg == "--seed" && i + 1 < argc) {
            seed = std::stoull(argv[++i]);
        } else if (arg == "--max-length" && i + 1 < argc) {
            maxLength = std::stoll(argv[++i]);
        } else {
            const QFileInfo info(QString::fromLocal8Bit(argv[i]));
            QStringList files;
            if (info.isDir()) {
                for (const QFileInfo& entry : QDir(info.filePath()).entryInfoList(QDir::Files, QDir::Name))
                    files.append(entry.filePath());
            } else {
                files.append(info.filePath());
            }
            for (const QString& path : files) {
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly)) {
                    std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
                    return 2;
                }
                seeds.push_back(file.readAll());
            }
        }
    }
    if (seeds.empty()) {
        std::fprintf(stderr, "no seed inputs given\n");
        return 2;
    }
    for (const QByteArray& input : seeds)
        runOne(input);
    std::mt19937_64 random(seed);
    for (long long i = 0; i < iterations; ++i)
        runOne(mutate(seeds, random, maxLength));
    std::printf("%zu seeds and %lld mutations ran without a fault\n", seeds.size(), iterations);
    return 0;
}
