/*
 * Turns a picture file, or bytes in memory, into QImages by running a separate decoder program and
 * mapping the pixels it writes to a memory file. A request first gets an open input and an empty
 * output file; runChild() then starts the program, waits for it under a deadline and reads back
 * its header. The header's numbers are checked against the memory limit and the file's size before
 * anything is mapped, and the images then own their mappings. Threads share the list of held
 * files, under its mutex: HeldPicture fills it, and openPicture() looks there before it opens a
 * path.
 */
#include "Platform/pictures/PictureDecoder.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QList>
#include <QMutex>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace Platform::PictureDecoder {

namespace {

// The child's own CPU limit ends a busy decode sooner; this ends one stuck in a wait.
constexpr std::chrono::milliseconds wallClockLimit{30000};

void fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
}

// QImage hands its cleanup function a single pointer, while munmap needs the address and the
// length, so both travel in this heap object.
struct Mapping {
    void *base;
    size_t length;
};

// Runs when the last QImage sharing the pixels goes, so a mapping can outlive the call that made
// it and the descriptor it was made from.
void unmap(void *info)
{
    auto *mapping = static_cast<Mapping *>(info);
    ::munmap(mapping->base, mapping->length);
    delete mapping;
}

// Owns one descriptor and closes it on every return path; a negative number stands for none. Not
// copyable, since two owners would close the same number twice.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Waits for the child to end, at most until the deadline; true with its status when it did.
bool waitFor(pid_t pid, std::chrono::steady_clock::time_point deadline, int *status)
{
    // A pidfd turns readable when the process ends, so poll() below sleeps until then or until the
    // deadline, with no signal handler needed.
    const Fd pidfd(int(::syscall(SYS_pidfd_open, pid, 0)));
    for (;;) {
        // Asked before the clock is read, so that a child that ended just as the time ran out
        // still counts as ended.
        const pid_t ended = ::waitpid(pid, status, WNOHANG);
        if (ended == pid)
            return true;
        if (ended < 0 && errno != EINTR)
            return false;
        // Cut to whole milliseconds: with less than one left this is 0 and the wait is over,
        // rather than polling with a zero timeout again and again.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        if (pidfd.get() >= 0) {
            pollfd readable{pidfd.get(), POLLIN, 0};
            ::poll(&readable, 1, int(left.count()));
        } else {
            // No pidfd (an old kernel): look again shortly.
            const timespec pause{0, 10 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
    }
}

QString describe(int status)
{
    if (WIFSIGNALED(status)) {
        // SIGXCPU comes at the soft CPU limit and SIGKILL at the hard one, so both are reported as
        // a decode that took too long.
        const int signal = WTERMSIG(status);
        if (signal == SIGXCPU || signal == SIGKILL)
            return QStringLiteral("The picture took too long to decode");
        return QStringLiteral("The picture decoder stopped on signal %1").arg(signal);
    }
    return QStringLiteral("The picture decoder failed with status %1").arg(WEXITSTATUS(status));
}

} // namespace

QString executable()
{
    const QString name = QStringLiteral("pelmora-decode");
    const QString dir = QCoreApplication::applicationDirPath();
    const QString beside = dir + QLatin1Char('/') + name;
    if (QFileInfo(beside).isExecutable())
        return beside;
    // The programs and the tests each build one folder below the build tree's root.
    const QString buildTree = QFileInfo(dir + QStringLiteral("/../Platform/pictures/decoder/") + name).absoluteFilePath();
    if (QFileInfo(buildTree).isExecutable())
        return buildTree;
    // Neither place has it: the path is returned all the same, and runChild() reports the program
    // as missing when it checks it.
    return beside;
}

namespace {

// Runs the child on `path` (and `sizes`, when not empty) with `shared` as its file; true
// when it ended well and wrote a header, which is then in `header` with the file's size.
bool runChild(const QString &program, const QByteArrayList &arguments, int input, int shared, qint64 *limitMiBOut,
              Header *headerOut, qint64 *fileSize, QString *error)
{
    const QByteArray programPath = QFile::encodeName(program);
    if (program.isEmpty() || ::access(programPath.constData(), X_OK) != 0) {
        fail(error, QStringLiteral("The picture decoder is missing"));
        return false;
    }
    // Read once, so that the limit the child is told and the one its answer is checked against are
    // the same. At least 1: an allocation limit of 0 is passed on as 1 MiB.
    const qint64 limitMiB = qMax(1, QImageReader::allocationLimit());
    const QByteArray limitArgument = QByteArray::number(limitMiB);
    // The arguments are the program, the limit in MiB, then the caller's own. The pointers are
    // borrowed from the byte arrays, which must stay alive and unchanged until posix_spawn()
    // returns.
    std::vector<char *> argv{const_cast<char *>(programPath.constData()), const_cast<char *>(limitArgument.constData())};
    for (const QByteArray &argument : arguments)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);

    // Only the shared file and the input cross over (dup2 clears their close-on-exec);
    // stdin is empty.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, shared, sharedFd);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, inputFd);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The actions run in the order they were added, so this one comes last: it also closes the
    // descriptors that the dup2 actions copy from.
    posix_spawn_file_actions_addclosefrom_np(&actions, (input >= 0 ? inputFd : sharedFd) + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, reset;
    sigemptyset(&none);
    sigemptyset(&reset);
    // Ignored signals stay ignored across an exec, and the signal mask is inherited. Without this
    // reset and the empty mask, a caller that ignores or blocks SIGXCPU, say, would pass that on
    // to the child.
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGXCPU, SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2})
        sigaddset(&reset, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &reset);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // Returns the error number itself instead of setting errno, hence the test against 0.
    const int spawned = ::posix_spawn(&pid, programPath.constData(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        fail(error, QStringLiteral("The picture decoder couldn't be started"));
        return false;
    }

    int status = 0;
    if (!waitFor(pid, std::chrono::steady_clock::now() + wallClockLimit, &status)) {
        ::kill(pid, SIGKILL);
        // SIGKILL can't be caught, so this blocking wait is short; it reaps the child, which would
        // otherwise stay a zombie.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        fail(error, QStringLiteral("The picture took too long to decode"));
        return false;
    }

    struct stat info {};
    Header header;
    // Read before the exit status is judged, because a child that failed may have left its reason
    // in the header. A file shorter than pixelsOffset counts as having none.
    const bool hasHeader = ::fstat(shared, &info) == 0 && info.st_size >= pixelsOffset
                           && ::pread(shared, &header, sizeof header, 0) == ssize_t(sizeof header)
                           && header.magic == Header::expectedMagic;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (WIFEXITED(status) && hasHeader && header.status == Header::failed) {
            // The text comes from the child and may fill the whole array, so it is ended here
            // before fromUtf8() looks for its end.
            header.message[sizeof header.message - 1] = '\0';
            const QString reason = QString::fromUtf8(header.message);
            fail(error, reason.isEmpty() ? QStringLiteral("The picture couldn't be decoded") : reason);
        } else {
            fail(error, describe(status));
        }
        return false;
    }

    // An exit status of 0 isn't enough: the header must also say that a picture was decoded. The
    // caller's output values are set only past this point.
    if (!hasHeader || header.status != Header::decoded) {
        fail(error, QStringLiteral("The picture decoder's answer is unreadable"));
        return false;
    }
    *limitMiBOut = limitMiB;
    *headerOut = header;
    *fileSize = qint64(info.st_size);
    return true;
}

// Declared here for thumbnailOf(), defined further down. An empty `most` sets no limit on the
// sides.
QImage mapWhole(int shared, const Header &header, qint64 limitMiB, qint64 fileSize, QSize most, QString *error);

// Above the numbers the child's fds get, so that one dup2 never overwrites the other's source.
int aboveChildFds(int fd)
{
    if (fd < 0 || fd > inputFd)
        return fd;
    // Gives the lowest free number above inputFd. The old descriptor is closed even when this
    // fails, so the caller has given up `fd` either way and goes on with the result.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, inputFd + 1);
    ::close(fd);
    return moved;
}

// The descriptor is borrowed: the HeldPicture that added the entry closes it, after taking the
// entry out.
struct Held {
    QString path;
    int fd;
};
QMutex heldMutex;
QList<Held> held; // a few at a time: the latest for a path counts

// The child gets this name in place of the path. On Linux, opening it opens the file anew at its
// start, wherever the parent's own offset stands.
QByteArray inputName()
{
    return QByteArray("/dev/fd/") + QByteArray::number(inputFd);
}

// The picture at `path` open for the child: the held file, else the path opened once, here.
int openPicture(const QString &path, QString *error)
{
    int fd = -1;
    {
        // Held until the descriptor is duplicated: a HeldPicture in another thread removes its
        // entry under this lock before it closes, so the number can't be closed or reused in
        // between.
        QMutexLocker lock(&heldMutex);
        for (auto it = held.crbegin(); it != held.crend(); ++it) {
            if (it->path == path) {
                fd = ::fcntl(it->fd, F_DUPFD_CLOEXEC, inputFd + 1);
                break;
            }
        }
    }
    if (fd < 0)
        fd = aboveChildFds(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd < 0) {
        fail(error, QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    struct stat info {};
    // Held files pass through this test too. O_NONBLOCK above lets the open of a FIFO return at
    // once, so that it gets here to be refused.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        fail(error, QStringLiteral("The picture isn't a regular file"));
        return -1;
    }
    return fd;
}

// The file starts empty and grows as the child writes, so its size afterwards tells how much is
// really there to map.
int sharedFile(QString *error)
{
    const int fd = aboveChildFds(::memfd_create("pelmora-decode", MFD_CLOEXEC));
    if (fd < 0)
        fail(error, QStringLiteral("The picture decoder's memory couldn't be made"));
    return fd;
}

QImage thumbnailOf(const QString &program, const QByteArray &file, int input, int maxPixels, bool dark, QString *error)
{
    if (maxPixels <= 0 || maxPixels > 65535) {
        fail(error, QStringLiteral("The picture can't be scaled to that size"));
        return {};
    }
    const Fd shared(sharedFile(error));
    qint64 limitMiB = 0, fileSize = 0;
    Header header;
    const QByteArrayList arguments{QByteArrayLiteral("--thumbnail"), QByteArray::number(maxPixels),
                                   dark ? QByteArrayLiteral("dark") : QByteArrayLiteral("light"), file};
    // When the file couldn't be made, sharedFile() has already set the reason and the child isn't
    // started.
    if (shared.get() < 0 || !runChild(program, arguments, input, shared.get(), &limitMiB, &header, &fileSize, error))
        return {};
    return mapWhole(shared.get(), header, limitMiB, fileSize, QSize(maxPixels, maxPixels), error);
}

} // namespace

QImage decode(const QString &program, const QString &path, QString *error)
{
    const Fd input(openPicture(path, error));
    if (input.get() < 0)
        return {};
    const Fd shared(sharedFile(error));
    qint64 limitMiB = 0, fileSize = 0;
    Header header;
    if (shared.get() < 0
        || !runChild(program, {inputName()}, input.get(), shared.get(), &limitMiB, &header, &fileSize, error))
        return {};
    // `shared` closes on return, but the mapping keeps the memory alive for as long as the image
    // needs it.
    return mapWhole(shared.get(), header, limitMiB, fileSize, QSize(), error);
}

namespace {

// The whole picture the child wrote, no larger than `most` when that is given.
QImage mapWhole(int shared, const Header &header, qint64 limitMiB, qint64 fileSize, QSize most, QString *error)
{
    // The child is outside input too: every field is checked against the file it wrote.
    const auto format = QImage::Format(header.format);
    // With a limit of 256 MiB this is 268435456: 8000 x 8000 pixels take 256000000 bytes and fit,
    // 8200 x 8200 take 268960000 and are refused. The tests run left to right, so the line length
    // is held to the bound before it is multiplied by the height.
    const qint64 bound = limitMiB * 1024 * 1024;
    const bool valid = isHandedFormat(format) && header.width > 0
                       && header.height > 0 && header.bytesPerLine >= qint64(header.width) * 4
                       && header.bytesPerLine % 4 == 0 && header.bytesPerLine <= bound
                       && qint64(header.width) * header.height * 4 <= bound
                       && header.bytesPerLine * header.height <= bound
                       && pixelsOffset + header.bytesPerLine * header.height <= fileSize
                       && (most.isEmpty() || (header.width <= most.width() && header.height <= most.height()));
    if (!valid) {
        fail(error, QStringLiteral("The picture decoder's answer is unreadable"));
        return {};
    }
    // Mapped from the start of the file, header included, because mmap takes only page-aligned
    // offsets; the pixels are then found pixelsOffset bytes in. munmap later needs this same base
    // and length.
    const size_t length = size_t(pixelsOffset + header.bytesPerLine * header.height);
    void *base = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, shared, 0);
    if (base == MAP_FAILED) {
        fail(error, QStringLiteral("The picture decoder's memory couldn't be read"));
        return {};
    }
    // The mapping becomes the image's own, without a copy; read-only, so a writer detaches.
    const auto *pixels = static_cast<const uchar *>(base) + pixelsOffset;
    return QImage(pixels, header.width, header.height, qsizetype(header.bytesPerLine), format, unmap,
                  new Mapping{base, length});
}

} // namespace

QImage decodeThumbnail(const QString &program, const QString &path, int maxPixels, bool dark, QString *error)
{
    const Fd input(openPicture(path, error));
    if (input.get() < 0)
        return {};
    return thumbnailOf(program, inputName(), input.get(), maxPixels, dark, error);
}

// The bytes are copied into a memory file, so that the child reads them just as it reads a picture
// on disk.
QImage decodeThumbnail(const QString &program, QByteArrayView bytes, int maxPixels, bool dark, QString *error)
{
    if (bytes.isEmpty()) {
        fail(error, QStringLiteral("The picture is empty"));
        return {};
    }
    const Fd input(aboveChildFds(::memfd_create("pelmora-art", MFD_CLOEXEC)));
    if (input.get() < 0) {
        fail(error, QStringLiteral("The picture decoder's memory couldn't be made"));
        return {};
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes, so the loop goes on from `done`. A result of 0
        // counts as failure, or the loop could spin without getting further.
        const ssize_t written = ::write(input.get(), bytes.data() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            fail(error, QStringLiteral("The picture decoder's memory couldn't be made"));
            return {};
        }
        done += written;
    }
    return thumbnailOf(program, inputName(), input.get(), maxPixels, dark, error);
}

QList<QImage> decodeScaled(const QString &program, const QString &path, const QList<QSize> &sizes, QString *error,
                           const Frame &frame, bool *isDarkFrame, bool *isPhaseFrame)
{
    // Cleared before the first check, so that a call that fails early doesn't leave an older
    // answer in the caller's flags.
    if (isDarkFrame)
        *isDarkFrame = false;
    if (isPhaseFrame)
        *isPhaseFrame = false;
    if (sizes.isEmpty() || sizes.size() > Header::maximumSizes) {
        fail(error, QStringLiteral("The picture can't be scaled to that many sizes"));
        return {};
    }
    QByteArrayList texts;
    for (const QSize &size : sizes) {
        if (size.isEmpty() || size.width() > 65535 || size.height() > 65535) {
            fail(error, QStringLiteral("The picture can't be scaled to that size"));
            return {};
        }
        // Sizes of 1920 x 1080 and 1280 x 720 become the single argument "1920x1080,1280x720".
        texts.append(QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height()));
    }
    QByteArrayList arguments{inputName(), texts.join(',')};
    // The phase comes after the appearance, so with a phase "light" has to be spelled out; without
    // one, a light frame adds no argument.
    if (!frame.phase.isEmpty())
        arguments << (frame.dark ? "dark" : "light") << frame.phase.toUtf8();
    else if (frame.dark)
        arguments << "dark";
    const Fd input(openPicture(path, error));
    if (input.get() < 0)
        return {};
    const Fd shared(sharedFile(error));
    qint64 limitMiB = 0, fileSize = 0;
    Header header;
    if (shared.get() < 0
        || !runChild(program,
                     arguments,
                     input.get(), shared.get(), &limitMiB, &header, &fileSize, error))
        return {};
    if (isDarkFrame)
        *isDarkFrame = header.darkFrame != 0;
    if (isPhaseFrame)
        *isPhaseFrame = header.phaseFrame != 0;

    // Every picture exactly the size asked for, within the file and the bound together.
    const qint64 bound = limitMiB * 1024 * 1024;
    // The count must match before the loop runs, since the loop goes by the sizes asked for and
    // expects an entry for each.
    bool valid = header.format == QImage::Format_RGB32 && header.scaledCount == sizes.size();
    qint64 total = 0;
    for (qsizetype i = 0; valid && i < sizes.size(); ++i) {
        const Header::Scaled &part = header.scaled[i];
        // The offset is tested against the file's size before it is subtracted from it; comparing
        // with what is left avoids adding two numbers the child chose, which could overflow.
        valid = part.width == sizes[i].width() && part.height == sizes[i].height()
                && part.bytesPerLine >= qint64(part.width) * 4 && part.bytesPerLine % 4 == 0
                && part.bytesPerLine <= bound && part.offset >= pixelsOffset && part.offset % scaledAlignment == 0
                && part.offset <= fileSize && part.bytesPerLine * part.height <= fileSize - part.offset;
        // The bound is for the pictures together. At 64 MiB (67108864 bytes), two of 3840 x 2160
        // with unpadded lines take 66355200 and pass, while a third fails the whole answer.
        total += valid ? part.bytesPerLine * part.height : 0;
        valid = valid && total <= bound;
    }
    if (!valid) {
        fail(error, QStringLiteral("The picture decoder's answer is unreadable"));
        return {};
    }
    QList<QImage> pictures;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const Header::Scaled &part = header.scaled[i];
        const size_t length = size_t(part.bytesPerLine * part.height);
        // Each picture has a mapping of its own, so one can be released while the others live on.
        // mmap needs a page-aligned offset, which the scaledAlignment test above is there for.
        void *base = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, shared.get(), off_t(part.offset));
        if (base == MAP_FAILED) {
            fail(error, QStringLiteral("The picture decoder's memory couldn't be read"));
            // The pictures mapped so far go with the list, and their mappings with them: the
            // caller gets all of the sizes or none.
            return {};
        }
        pictures.append(QImage(static_cast<const uchar *>(base), part.width, part.height, qsizetype(part.bytesPerLine),
                               QImage::Format_RGB32, unmap, new Mapping{base, length}));
    }
    return pictures;
}

// A negative descriptor makes an object that holds nothing: it isn't listed, and decodes of the
// path open it as usual.
HeldPicture::HeldPicture(QString path, int fd)
    : m_path(std::move(path))
    , m_fd(fd)
{
    if (m_fd < 0)
        return;
    QMutexLocker lock(&heldMutex);
    held.append({m_path, m_fd});
}

HeldPicture::~HeldPicture()
{
    if (m_fd < 0)
        return;
    {
        QMutexLocker lock(&heldMutex);
        for (qsizetype i = held.size() - 1; i >= 0; --i) {
            // Matched by descriptor, not by path: two objects may hold the same path, and each
            // must take out its own entry. An open descriptor's number is unique in the process,
            // so this finds the right one.
            if (held[i].fd == m_fd) {
                held.removeAt(i);
                break;
            }
        }
    }
    ::close(m_fd);
}

} // namespace Platform::PictureDecoder
