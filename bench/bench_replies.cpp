// Decoding and converting a large catalogue and library, next to a plain
// QJsonDocument::fromJson of the same bytes.
//
//   bench_replies [packs] [runs]     (defaults: 2000 packs, 5 runs)
//   bench_replies --write <folder>   writes the generated catalogue.json and library.json
//
// The catalogue has 8 colourways a pack, each with 8 artwork addresses relative to the
// web service's base; the library owns every pack with all 4 editions of every
// colourway (64,000 files for 2,000 packs) and 4 archives a pack. Times are the best of
// the runs. Peak memory is the rise of the peak resident set while one operation runs,
// measured in a child process so the runs do not disturb one another.

#include "bench/BenchSupport.h"

#include "Pelmora/shop/Replies.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTextStream>

#include <functional>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Generates two JSON documents from fixed rules, converts them once as a check, then measures a
// table of operations on them. Each operation is a closure that returns its result as a
// `shared_ptr<void>`, so one timing function and one memory function serve them all. Times are
// taken in this process; memory is taken in a forked child, which inherits the documents and sends
// one number back through a pipe. The row names double as the keys from which the closing ratios
// are looked up.
const QUrl base(QStringLiteral("https://shop.example/api/app/v1"));
// The generators index this table and the next two with loops written to 4, so a table with fewer
// entries would be read past its end.
const char *const phases[] = {"dawn", "day", "dusk", "night"};
const char *const editions[] = {"appearance", "time-of-day", "light", "dark"};
const char *const devices[] = {"mac", "ipad", "iphone", "iphone-duo"};

// Makes `digits` hex characters that depend only on the seed, so each run decodes the same bytes.
// A shorter result is a prefix of a longer one from the same seed.
QByteArray hex(quint64 seed, int digits)
{
    QByteArray out;
    out.reserve(digits);
    // The + 1 keeps seed 0 from producing state 0, which the xorshift steps below could never
    // leave.
    quint64 state = seed * 0x9E3779B97F4A7C15ull + 1;
    while (out.size() < digits) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        out.append("0123456789abcdef"[state & 0xF]);
    }
    return out;
}

QByteArray packSlug(int pack)
{
    return "pack-" + QByteArray::number(pack);
}

// Wraps after eight names, so slugs are distinct within a pack only for colourways 0 to 7, the
// range both generators use.
QByteArray colourwaySlug(int colourway)
{
    static const char *const names[] = {"sea-glass", "storm", "ember", "moss", "slate", "dune", "frost", "ink"};
    return names[colourway % 8];
}

// Joins text directly with no JSON escaping, which works because the inserted values are fixed
// words and numbers. Commas go before each element except the first, since JSON allows none at the
// end.
QByteArray makeCatalogue(int packs)
{
    QByteArray json = R"({"phases":[{"id":"dawn","label":"Dawn"},{"id":"day","label":"Day"},)"
                      R"({"id":"dusk","label":"Dusk"},{"id":"night","label":"Night"}],"packs":[)";
    for (int p = 0; p < packs; ++p) {
        const QByteArray slug = packSlug(p);
        if (p)
            json += ',';
        json += R"({"slug":")" + slug + R"(","name":"Pack )" + QByteArray::number(p)
              + R"(","line":"Eight colourways for every hour","price":"€12","url":"https://shop.example/packs/)"
              + slug + R"(","onSale":true,"colourways":[)";
        for (int c = 0; c < 8; ++c) {
            const QByteArray colourway = colourwaySlug(c);
            // Has no scheme or host, so the conversion has to resolve it against `base`.
            const QByteArray art = "/media/packs/" + slug + "/" + colourway + "/";
            if (c)
                json += ',';
            json += R"({"slug":")" + colourway + R"(","name":"Colourway )" + QByteArray::number(c) + R"(","art":{)"
                  + R"("light":")" + art + R"(thumbnail-light.jpg","dark":")" + art + R"(thumbnail-dark.jpg",)"
                  + R"("desktop":{"light":")" + art + R"(desktop-light.jpg","dark":")" + art + R"(desktop-dark.jpg"},)"
                  + R"("phases":{)";
            for (int i = 0; i < 4; ++i)
                json += QByteArray(i ? "," : "") + '"' + phases[i] + R"(":")" + art + "phase-" + phases[i] + R"(.jpg")";
            // Closes `phases`, `art` and the colourway, in that order.
            json += "}}}";
        }
        json += "]}";
    }
    json += "]}";
    return json;
}

// Uses the same slugs as `makeCatalogue`, so for an equal pack count both documents name the same
// packs and colourways.
QByteArray makeLibrary(int packs)
{
    QByteArray json = R"({"email":"reader@example.com","packs":[)";
    quint64 serial = 0;
    for (int p = 0; p < packs; ++p) {
        const QByteArray slug = packSlug(p);
        if (p)
            json += ',';
        json += R"({"slug":")" + slug + R"(","since":"2024-11-02T18:04:05Z","updatedAt":"2025-03-01T09:30:00Z","colourways":[)";
        for (int c = 0; c < 8; ++c) {
            if (c)
                json += ',';
            json += R"({"slug":")" + colourwaySlug(c) + R"(","files":[)";
            for (int e = 0; e < 4; ++e) {
                // Numbers files and archives in one sequence: 32 + 4 a pack, so 72,000 for 2,000
                // packs. The checksums add one or two thousand million to it, which keeps their
                // seeds apart from the ids'; with the same seed a checksum would begin with its
                // own id's digits.
                ++serial;
                // The remainder is taken after the multiplication, so sizes run from 40,000,000 to
                // 59,999,999 bytes; serial 3000 gives 23,757,000 % 20,000,000 = 3,757,000, thus
                // 43,757,000.
                json += QByteArray(e ? "," : "") + R"({"id":"f_)" + hex(serial, 16) + R"(","edition":")" + editions[e]
                      + R"(","bytes":)" + QByteArray::number(40'000'000 + serial * 7919 % 20'000'000)
                      + R"(,"sha256":")" + hex(serial + 1'000'000'000, 64) + R"("})";
            }
            json += "]}";
        }
        json += R"(],"archives":[)";
        for (int d = 0; d < 4; ++d) {
            ++serial;
            json += QByteArray(d ? "," : "") + R"({"id":"a_)" + hex(serial, 16) + R"(","device":")" + devices[d]
                  + R"(","filename":"Pack )" + QByteArray::number(p) + " for " + devices[d] + R"(.zip","bytes":)"
                  + QByteArray::number(300'000'000 + serial) + R"(,"sha256":")" + hex(serial + 2'000'000'000, 64) + R"("})";
        }
        json += "]}";
    }
    json += "]}";
    return json;
}

// Takes the number from a line such as "VmRSS:   51200 kB": the prefix goes, the rest is trimmed
// and the first word, 51200, is returned. Gives -1 if the file can't be opened or the field isn't
// there.
qint64 statusValueKB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The rise of the peak resident set (bytes) while `work` runs, in a child process.
qint64 peakRise(const std::function<std::shared_ptr<void>()> &work)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    // The child starts with a copy-on-write view of the parent's memory, input documents included,
    // which is why a baseline has to be subtracted.
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // Give back what earlier runs freed, so that reused pages count again.
        malloc_trim(0);
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5"); // resets the peak to the current resident set
        // `QFile` buffers the write; closing is what delivers it to the kernel, and that must
        // happen before the baseline is read.
        clear.close();
        const qint64 before = statusValueKB("VmRSS");
        const std::shared_ptr<void> result = work();
        // The peak also covers temporaries that `work` freed on its way. From 50,000 kB to a peak
        // of 80,000 kB is 30,000 × 1024 = 30,720,000 bytes.
        const qint64 rise = (statusValueKB("VmHWM") - before) * 1024;
        [[maybe_unused]] const auto written = write(fds[1], &rise, sizeof rise);
        // Leaves without flushing stdio, so output buffered in the parent before the fork isn't
        // printed a second time.
        _exit(0);
    }
    // The parent must drop its own write end: otherwise a child that died without writing would
    // leave the read below waiting forever, as the pipe would never report its end.
    close(fds[1]);
    qint64 rise = -1;
    if (read(fds[0], &rise, sizeof rise) != sizeof rise)
        rise = -1;
    close(fds[0]);
    // Reaps the child, so no zombie remains and the next row starts only once this one's process
    // is gone.
    waitpid(child, nullptr, 0);
    return rise;
}

// Each operation hands back what it built, so that freeing it is not timed.
using Work = std::function<std::shared_ptr<void>()>;

double bestMilliseconds(int runs, const Work &work)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        const std::shared_ptr<void> result = work();
        // Keeps the minimum because other load on the machine can only lengthen a run: 12.4, 11.9
        // and 13.0 give 11.9.
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

// Moves a temporary into a shared pointer and erases its type. `make_shared` remembers the real
// type, so the right destructor still runs through `shared_ptr<void>`; `decay_t` strips
// references, so an object is stored and not a reference to one.
template<typename T>
std::shared_ptr<void> keep(T &&value)
{
    return std::make_shared<std::decay_t<T>>(std::forward<T>(value));
}

// The filter handed to `makeFreePacks`: an https address on the host of `base` becomes a public
// source, while http or another host gives nothing.
std::optional<FileSource> acceptShopHost(const QUrl &url)
{
    if (url.scheme() == u"https" && url.host() == base.host())
        return FileSource::publicURL(url);
    return std::nullopt;
}

// Holds the output of both conversions. `convertCatalogue` fills the first three fields and
// `convertLibrary` only `bought`, so they can run alone or one after the other on the same object.
struct Converted {
    QList<Pack> packs;
    QList<Phase> phases;
    QMap<QString, OwnedPack> free;
    QMap<QString, OwnedPack> bought;
};

void convertCatalogue(const CatalogueReply &reply, Converted &out)
{
    out.packs = CatalogueReply::makePacks(reply.packs, base);
    out.phases = CatalogueReply::makePhases(reply.phases);
    out.free = CatalogueReply::makeFreePacks(reply.packs, base, acceptShopHost);
}

void convertLibrary(const LibraryReply &reply, Converted &out)
{
    out.bought = LibraryReply::makeOwnedPacks(reply.packs);
}

QString megabytes(qint64 bytes)
{
    return QString::number(bytes / 1048576.0, 'f', 1) + QStringLiteral(" MiB");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    // This mode ignores the pack count and writes 2,000 packs. The folder must already exist,
    // since opening a file doesn't create it; a failed open or a short write ends with exit code
    // 1.
    if (argc == 3 && QByteArray(argv[1]) == "--write") {
        for (const auto &[name, bytes] : {std::pair{"/catalogue.json", makeCatalogue(2000)}, {"/library.json", makeLibrary(2000)}}) {
            QFile file(QString::fromLocal8Bit(argv[2]) + QLatin1String(name));
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                return 1;
        }
        return 0;
    }
    const int packs = argc > 1 ? QByteArray(argv[1]).toInt() : 2000;
    const int runs = argc > 2 ? QByteArray(argv[2]).toInt() : 5;
    out << Bench::describe(Bench::load()) << " at the start\n";

    // The closures in `rows` capture both documents by reference, so these must live until the
    // last row has run.
    const QByteArray catalogue = makeCatalogue(packs);
    const QByteArray library = makeLibrary(packs);
    {
        // Check the generated documents once: the counts the benchmark claims.
        Converted check;
        // `check` and the decoded replies are gone at the end of this block, so they aren't held
        // in memory during the measurements.
        convertCatalogue(CatalogueReply::fromJson(catalogue), check);
        convertLibrary(LibraryReply::fromJson(library), check);
        qsizetype files = 0;
        for (const OwnedPack &owned : std::as_const(check.bought))
            files += owned.allFiles().size();
        out << "packs " << check.packs.size() << ", colourways " << check.packs.size() * 8 << ", owned files " << files
            << "\n";
        out << "catalogue " << megabytes(catalogue.size()) << ", library " << megabytes(library.size()) << "\n\n";
    }

    // `name` is both the printed label and the key into `times` and `peaks`. The summary spells
    // these names out again, and a `QMap` lookup with a misspelt key would quietly yield 0, so
    // change them together.
    struct Row {
        const char *name;
        Work work;
    };
    // Keeps the decoded replies alive beside what was converted from them, so the peak includes
    // both. Rows for a single document leave the other reply empty.
    struct Both {
        CatalogueReply catalogue;
        LibraryReply library;
        Converted converted;
    };
    const QList<Row> rows{
        {"catalogue: QJsonDocument::fromJson", [&] { return keep(QJsonDocument::fromJson(catalogue)); }},
        {"catalogue: decode", [&] { return keep(CatalogueReply::fromJson(catalogue)); }},
        {"catalogue: decode + convert",
         [&] {
             auto both = std::make_shared<Both>();
             both->catalogue = CatalogueReply::fromJson(catalogue);
             convertCatalogue(both->catalogue, both->converted);
             return std::shared_ptr<void>(both);
         }},
        {"library: QJsonDocument::fromJson", [&] { return keep(QJsonDocument::fromJson(library)); }},
        {"library: decode", [&] { return keep(LibraryReply::fromJson(library)); }},
        {"library: decode + convert",
         [&] {
             auto both = std::make_shared<Both>();
             both->library = LibraryReply::fromJson(library);
             convertLibrary(both->library, both->converted);
             return std::shared_ptr<void>(both);
         }},
        {"both: QJsonDocument::fromJson",
         [&] { return keep(std::pair(QJsonDocument::fromJson(catalogue), QJsonDocument::fromJson(library))); }},
        {"both: decode + convert, all kept",
         [&] {
             auto both = std::make_shared<Both>();
             both->catalogue = CatalogueReply::fromJson(catalogue);
             both->library = LibraryReply::fromJson(library);
             convertCatalogue(both->catalogue, both->converted);
             convertLibrary(both->library, both->converted);
             return std::shared_ptr<void>(both);
         }},
    };

    out << qSetFieldWidth(40) << Qt::left << "operation" << qSetFieldWidth(12) << Qt::right << "best ms"
        << "peak rise" << qSetFieldWidth(0) << "\n";
    // `QByteArray` keys compare by content, so the literals in the summary match the row names
    // wherever they are stored.
    QMap<QByteArray, double> times;
    QMap<QByteArray, qint64> peaks;
    for (const Row &row : rows) {
        const double ms = bestMilliseconds(runs, row.work);
        // Runs the operation once more, in the child: 5 runs mean five timed calls here and a
        // sixth for memory.
        const qint64 peak = peakRise(row.work);
        times[row.name] = ms;
        peaks[row.name] = peak;
        // A field width stays in force for each item that follows, so it is set back to 0 before
        // the newline, which would otherwise be padded too.
        out << qSetFieldWidth(40) << Qt::left << row.name << qSetFieldWidth(12) << Qt::right
            << QString::number(ms, 'f', 1) << megabytes(peak) << qSetFieldWidth(0) << "\n";
    }

    // Divides the best times of two rows: 180 ms against 120 ms prints 1.50.
    const auto ratio = [&](const char *a, const char *b) { return QString::number(times[a] / times[b], 'f', 2); };
    const qint64 sizes = catalogue.size() + library.size();
    out << "\ntime, decode + convert / plain parse: catalogue " << ratio("catalogue: decode + convert", "catalogue: QJsonDocument::fromJson")
        << "x, library " << ratio("library: decode + convert", "library: QJsonDocument::fromJson") << "x, both "
        << ratio("both: decode + convert, all kept", "both: QJsonDocument::fromJson") << "x\n";
    // Memory is set against the size of the JSON, not against the plain parse: a rise of 90 MB for
    // a 30 MB document prints 3.00. The plain parse gets its own figure at the end for comparison.
    out << "peak rise / file sizes: catalogue "
        << QString::number(double(peaks["catalogue: decode + convert"]) / catalogue.size(), 'f', 2) << "x, library "
        << QString::number(double(peaks["library: decode + convert"]) / library.size(), 'f', 2) << "x, both "
        << QString::number(double(peaks["both: decode + convert, all kept"]) / sizes, 'f', 2)
        << "x (plain parse of both: " << QString::number(double(peaks["both: QJsonDocument::fromJson"]) / sizes, 'f', 2)
        << "x)\n";
    out << Bench::describe(Bench::load()) << " at the end\n";
    return 0;
}
