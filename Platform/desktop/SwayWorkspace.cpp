/*
 * Shows desktop pictures under sway by sending it commands over its IPC socket, and learns what is
 * shown from the command line of the running swaybg. One lasting connection subscribes to events
 * and fetches the outputs into m_outputs; readMessages handles whatever arrives there. setPicture
 * prepares a PNG, sends the command over a second connection and polls readBackgrounds until
 * swaybg has the file. When the appearance or hour changes, reframe sends the affected outputs
 * through setPicture again. The coroutines hold the object by QPointer and must check it after
 * each wait.
 */
#include "Platform/desktop/SwayWorkspace.h"

#include "Platform/Logging.h"
#include "Platform/desktop/PhaseOfHour.h"
#include "Platform/desktop/PreparedPictures.h"
#include "Platform/session/DesktopPortal.h"

#include <QCoroLocalSocket>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

using namespace std::chrono_literals;

// Begins the names of the files prepared here, so that removeUnused sweeps these and leaves those
// of other prefixes.
const QString prefix = QStringLiteral("sway");
const QByteArray magic = QByteArrayLiteral("i3-ipc");
// Six bytes of magic, four of payload length, four of type.
constexpr int headerSize = 14;
constexpr quint32 maxPayload = 16 * 1024 * 1024;
constexpr quint32 runCommand = 0;
constexpr quint32 subscribe = 2;
constexpr quint32 getOutputs = 3;
// Events carry the top bit in their type; a reply carries the type of its request. Thus 0x80000000
// is a workspace event while a plain 0 answers a command.
constexpr quint32 eventBit = 0x80000000u;
constexpr quint32 workspaceEvent = eventBit | 0;
constexpr quint32 shutdownEvent = eventBit | 6;
// In milliseconds.
constexpr int replyTimeout = 5000;

// The length counts the payload without the header: the 24 bytes of the subscription below make a
// message of 38.
QByteArray message(quint32 type, const QByteArray &payload)
{
    QByteArray bytes = magic;
    char number[4];
    qToLittleEndian<quint32>(quint32(payload.size()), number);
    bytes.append(number, 4);
    qToLittleEndian<quint32>(type, number);
    bytes.append(number, 4);
    return bytes + payload;
}

// After incomplete the caller reads more and tries again; after invalid the stream has no known
// boundary any more and has to be given up.
enum class Taken { message, incomplete, invalid };

// The first whole message of `buffer`, removed from it.
Taken takeMessage(QByteArray &buffer, quint32 &type, QByteArray &payload)
{
    // Even a partial header is checked as far as it goes: "i3-" may still become a message, "abc"
    // can't. An empty buffer is incomplete.
    if (buffer.size() < headerSize)
        return buffer.startsWith(magic.left(buffer.size())) ? Taken::incomplete : Taken::invalid;
    if (!buffer.startsWith(magic))
        return Taken::invalid;
    const quint32 length = qFromLittleEndian<quint32>(buffer.constData() + 6);
    // Tested before waiting for the payload; a nonsense length would otherwise have the buffer
    // grow towards 4 GiB.
    if (length > maxPayload)
        return Taken::invalid;
    if (buffer.size() < headerSize + qsizetype(length))
        return Taken::incomplete;
    type = qFromLittleEndian<quint32>(buffer.constData() + 10);
    payload = buffer.mid(headerSize, length);
    // What follows stays in the buffer, since one read may bring several messages.
    buffer.remove(0, headerSize + length);
    return Taken::message;
}

// A small file of /proc, whole; empty when it can't be read.
QByteArray readProc(pid_t pid, const char *name)
{
    const QByteArray path = "/proc/" + QByteArray::number(pid) + '/' + name;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray bytes;
    char chunk[4096];
    // Files in /proc report a size of 0, so the content is read until a read returns nothing.
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0)
            break;
        bytes.append(chunk, got);
        if (bytes.size() > 1024 * 1024)
            break;
    }
    ::close(fd);
    return bytes;
}

// When the process started, in clock ticks since boot; 0 when unknown.
unsigned long long startTime(pid_t pid)
{
    const QByteArray stat = readProc(pid, "stat");
    // The command's name stands in parentheses and may itself hold spaces or ")", so the last ")"
    // is the one that ends it.
    const qsizetype end = stat.lastIndexOf(')');
    if (end < 0)
        return 0;
    // After the command's name: state is field 3, the start time field 22.
    const QList<QByteArray> fields = stat.mid(end + 2).split(' ');
    // The list begins at field 3, so field 22 has index 19.
    return fields.size() > 19 ? fields[19].toULongLong() : 0;
}

// The name goes into the command without quotes, so one with a space, quote or semicolon is
// refused instead of being read as more words or another command.
bool isOutputName(const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._:-]+$"));
    return plain.match(name).hasMatch();
}

} // namespace

// Blocks until the socket is connected or the time is up. After a failure the object stays usable
// but unconnected: m_connected is not set, and requestOutputs sends nothing.
SwayWorkspace::SwayWorkspace(const QString &socketPath, QObject *parent)
    : Workspace(parent)
    , m_socketPath(socketPath.isEmpty() ? qEnvironmentVariable("SWAYSOCK") : socketPath)
    , m_socket(new QLocalSocket(this))
{
    connect(&m_frames, &FrameSource::changed, this, &SwayWorkspace::appearanceChanged);
    struct stat info {};
    if (!m_socketPath.isEmpty() && ::stat(QFile::encodeName(m_socketPath).constData(), &info) == 0) {
        // The socket's owner is taken as the user whose swaybgs count in readBackgrounds.
        m_uid = info.st_uid;
        // sway names its socket sway-ipc.<uid>.<pid>.sock: swaybgs from before it started are not its own.
        static const QRegularExpression named(QStringLiteral("^sway-ipc\\.(\\d+)\\.(\\d+)\\.sock$"));
        // The second number is sway's process ID, whose start time is kept. A socket of another
        // name gives none, and the start times are then not compared.
        const QRegularExpressionMatch match = named.match(QFileInfo(m_socketPath).fileName());
        if (match.hasMatch())
            m_swayStart = startTime(pid_t(match.captured(2).toLongLong()));
    }

    connect(m_socket, &QLocalSocket::readyRead, this, &SwayWorkspace::readMessages);
    connect(m_socket, &QLocalSocket::disconnected, this, &SwayWorkspace::lost);
    if (m_socketPath.isEmpty()) {
        qCWarning(lcPlatform, "sway's IPC socket is unknown ($SWAYSOCK is not set)");
        return;
    }
    m_socket->connectToServer(m_socketPath);
    // A local socket connects at once or not at all.
    if (!m_socket->waitForConnected(replyTimeout)) {
        qCWarning(lcPlatform, "sway can't be reached at %s: %s", qPrintable(m_socketPath),
                  qPrintable(m_socket->errorString()));
        return;
    }
    m_connected = true;
    // sway 1.7 has no output event: outputs come and go with workspace events.
    m_socket->write(message(subscribe, QByteArrayLiteral(R"(["workspace","shutdown"])")));
    // The answer isn't awaited here; the first call of screens() waits for it if it is still due.
    requestOutputs();
}

SwayWorkspace::~SwayWorkspace()
{
    // The socket is a child and is destroyed by the base class, after this class's members are
    // gone. A disconnected signal sent then must not reach lost().
    disconnect(m_socket, nullptr, this, nullptr);
}

bool SwayWorkspace::isConnected() const
{
    return m_connected && m_socket->state() == QLocalSocket::ConnectedState;
}

// Reached from the socket's signal and again directly after abort(), so the second call has to do
// nothing.
void SwayWorkspace::lost()
{
    if (!m_connected)
        return;
    m_connected = false;
    // No answer will come any more; a count left above zero would suggest that one is still due.
    m_outputRequests = 0;
    m_outputs.clear();
    qCWarning(lcPlatform, "The connection to sway has ended");
    // Sent from the event loop, because lost() can run inside screens() by way of waitForOutputs.
    QTimer::singleShot(0, this, &Workspace::screensChanged);
}

void SwayWorkspace::requestOutputs()
{
    if (!isConnected())
        return;
    m_socket->write(message(getOutputs, {}));
    // Counts the answers still due. screens() waits while it is above zero, and announcedImageURLs
    // then sends no further request.
    ++m_outputRequests;
}

// Runs on the socket's signal and also directly from waitForOutputs, so it must cope with finding
// nothing new. It takes whole messages until the rest is incomplete.
void SwayWorkspace::readMessages()
{
    m_buffer += m_socket->readAll();
    for (;;) {
        quint32 type = 0;
        QByteArray payload;
        const Taken taken = takeMessage(m_buffer, type, payload);
        if (taken == Taken::incomplete)
            return;
        if (taken == Taken::invalid) {
            qCWarning(lcPlatform, "sway sent a message that is no IPC message");
            // Emptied before the connection is cut, so that no later call trips over the same
            // bytes.
            m_buffer.clear();
            m_socket->abort();
            lost();
            return;
        }
        if (type == getOutputs) {
            m_outputRequests = std::max(0, m_outputRequests - 1);
            takeOutputs(payload);
        } else if (type == subscribe) {
            if (!QJsonDocument::fromJson(payload).object().value(QStringLiteral("success")).toBool())
                qCWarning(lcPlatform, "sway refused to announce its changes: %s", payload.constData());
        } else if (type == workspaceEvent) {
            // The event serves as a mere hint: its content is ignored and the list is fetched
            // anew, which also covers outputs that came or went.
            requestOutputs();
        } else if (type == shutdownEvent) {
            m_socket->abort();
            lost();
            return;
        }
    }
}

// Replaces the whole list. An answer that isn't a JSON array leaves it empty, as if there were no
// outputs.
void SwayWorkspace::takeOutputs(const QByteArray &json)
{
    QList<Output> outputs;
    const QJsonArray list = QJsonDocument::fromJson(json).array();
    for (const QJsonValue &value : list) {
        const QJsonObject object = value.toObject();
        if (!object.value(QStringLiteral("active")).toBool())
            continue;
        Output output;
        output.name = object.value(QStringLiteral("name")).toString();
        const QJsonObject rect = object.value(QStringLiteral("rect")).toObject();
        output.rect = QRect(rect.value(QStringLiteral("x")).toInt(), rect.value(QStringLiteral("y")).toInt(),
                            rect.value(QStringLiteral("width")).toInt(), rect.value(QStringLiteral("height")).toInt());
        if (output.name.isEmpty() || output.rect.isEmpty())
            continue;
        // The rectangle is in scaled units, the picture needs real pixels: 1280 by 720 at scale
        // 1.5 becomes 1920 by 1080. A missing, zero or negative scale counts as 1.
        const double scale = object.value(QStringLiteral("scale")).toDouble(1.0);
        output.pixels = QSize(qRound(output.rect.width() * (scale > 0 ? scale : 1.0)),
                              qRound(output.rect.height() * (scale > 0 ? scale : 1.0)));

        const QString make = object.value(QStringLiteral("make")).toString();
        const QString model = object.value(QStringLiteral("model")).toString();
        const QString serial = object.value(QStringLiteral("serial")).toString();
        Screen &screen = output.screen;
        screen.connector = output.name;
        screen.displayUUID = outputUUID(output.name, make, model, serial);
        // The model is what the monitor calls itself; virtual outputs only have their names.
        const bool named = !model.isEmpty() && model != QLatin1String("Unknown") && model != QLatin1String("headless");
        screen.name = named ? model : output.name;
        screen.frame = output.rect;
        // The first output accepted becomes the primary one; the answer isn't asked for any other
        // mark of it.
        screen.isPrimary = outputs.isEmpty();
        outputs.append(output);
    }

    const auto screensOf = [](const QList<Output> &list) {
        QList<Screen> screens;
        for (const Output &output : list)
            screens.append(output.screen);
        return screens;
    };
    // The first list is no change, since nobody has seen an earlier one. Only the screens are
    // compared; a difference in pixels alone is stored without a signal.
    const bool changed = m_outputsKnown && screensOf(outputs) != screensOf(m_outputs);
    m_outputs = outputs;
    m_outputsKnown = true;
    // Not from inside screens(), which may be what read this answer.
    if (changed)
        QTimer::singleShot(0, this, &Workspace::screensChanged);
}

void SwayWorkspace::waitForOutputs()
{
    // One deadline for all the answers due, not a fresh one for each read.
    const QDeadlineTimer deadline(replyTimeout);
    // Handles what has already arrived; waitForReadyRead reports new data only and could wait in
    // vain for an answer received before.
    readMessages();
    while (m_outputRequests > 0 && isConnected() && !deadline.hasExpired()) {
        if (!m_socket->waitForReadyRead(int(deadline.remainingTime())))
            break;
        readMessages();
    }
    if (m_outputRequests > 0 && isConnected())
        qCWarning(lcPlatform, "sway didn't list its outputs in time");
}

// Blocks while an answer is due, for at most the reply timeout. If none comes in time, the last
// known list is returned.
QList<Screen> SwayWorkspace::screens()
{
    if (m_outputRequests > 0)
        waitForOutputs();
    QList<Screen> screens;
    for (const Output &output : std::as_const(m_outputs))
        screens.append(output.screen);
    return screens;
}

// Returns a copy, which setPicture and reframe may keep across waits while takeOutputs replaces
// the list.
std::optional<SwayWorkspace::Output> SwayWorkspace::output(const QString &name) const
{
    for (const Output &output : m_outputs) {
        if (output.name == name)
            return output;
    }
    return std::nullopt;
}

// Reads the options as swaybg does, in order, with an image belonging to the output named last.
// "-o * -i /a.png -o DP-1 -i /b.png" gives /a.png for "*" and /b.png for DP-1. An image before any
// output goes to "*". The first argument is the program and is skipped.
QHash<QString, QString> SwayWorkspace::backgroundsOf(const QList<QByteArray> &arguments)
{
    QHash<QString, QString> backgrounds;
    QString current = QStringLiteral("*");
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QByteArray &argument = arguments[i];
        // These options take no value; the one after them must not be swallowed as theirs.
        if (argument == "-h" || argument == "--help" || argument == "-v" || argument == "--version")
            continue;
        if (!argument.startsWith('-') || i + 1 >= arguments.size())
            continue;
        // The value is consumed for options that don't matter here too, so that the "fill" of "-m
        // fill" isn't looked at as an argument.
        const QString value = QFile::decodeName(arguments[++i]);
        if (argument == "-o" || argument == "--output") {
            current = value;
            // An output without an image keeps an empty entry, which hides the "*" one in the
            // lookups. An output named twice keeps the image it already has.
            if (!backgrounds.contains(current))
                backgrounds.insert(current, QString());
        } else if (argument == "-i" || argument == "--image") {
            backgrounds.insert(current, value);
        }
    }
    return backgrounds;
}

// setPicture wraps the path in single quotes inside double ones, so either quote or a backslash
// could end or alter them, and a control character could split the command. "/home/a b/x.png"
// passes, "/home/o'b/x.png" doesn't.
bool SwayWorkspace::isQuotable(const QString &path)
{
    // sway replaces "$$" by "$" in every command before anything else.
    if (!QDir::isAbsolutePath(path) || path.contains(QLatin1String("$$")))
        return false;
    for (const QChar c : path) {
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('\\') || c.unicode() < 0x20
            || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

// Finds the swaybg in charge and refills m_swaybg, m_swaybgCommand and m_backgrounds together.
// Without rescan it stops early while the known process still runs with the same command line,
// which costs one small read instead of a walk through /proc.
void SwayWorkspace::readBackgrounds(bool rescan)
{
    if (!rescan && m_swaybg > 0) {
        const QByteArray command = readProc(m_swaybg, "cmdline");
        // The command line is compared too, because the process ID may have passed to another
        // program. A newer swaybg started beside a living old one goes unnoticed here, hence
        // rescan.
        if (!command.isEmpty() && command == m_swaybgCommand)
            return;
    }
    // sway starts its swaybg detached (not as its child) and again on every output
    // change: the newest of this user's swaybgs that this sway started.
    const QByteArray socketEntry = "SWAYSOCK=" + QFile::encodeName(m_socketPath);
    // sway may have been given the socket's path through a link, so the resolved spelling is
    // accepted as well.
    const QByteArray canonicalEntry = "SWAYSOCK=" + QFile::encodeName(QFileInfo(m_socketPath).canonicalFilePath());
    pid_t newest = 0;
    unsigned long long newestStart = 0;
    QByteArray newestCommand;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isNumber = false;
        const pid_t pid = pid_t(entry.toLongLong(&isNumber));
        if (!isNumber || pid <= 0)
            continue;
        struct stat info {};
        if (::stat(QFile::encodeName(QStringLiteral("/proc/") + entry).constData(), &info) != 0 || info.st_uid != m_uid)
            continue;
        // The kernel ends comm with a line feed, which belongs in the comparison.
        if (readProc(pid, "comm") != "swaybg\n")
            continue;
        const QByteArray command = readProc(pid, "cmdline");
        if (command.isEmpty()) // ended, not yet reaped
            continue;
        const unsigned long long start = startTime(pid);
        // A start of 0 for sway means unknown and switches this test off.
        if (m_swayStart != 0 && start < m_swayStart)
            continue;
        // Another sway of the same user has swaybgs of its own.
        const QByteArray environment = readProc(pid, "environ");
        // An environment that can't be read doesn't rule the process out; the other tests then
        // decide alone.
        if (!environment.isEmpty()) {
            const QList<QByteArray> variables = environment.split('\0');
            if (!variables.contains(socketEntry) && !variables.contains(canonicalEntry))
                continue;
        }
        // Start times are in clock ticks, so two swaybgs can share one; the higher process ID then
        // wins.
        if (newest == 0 || start > newestStart || (start == newestStart && pid > newest)) {
            newest = pid;
            newestStart = start;
            newestCommand = command;
        }
    }
    // With none found this is 0 and the backgrounds become empty, so the next call searches again
    // even without rescan.
    m_swaybg = newest;
    m_swaybgCommand = newestCommand;
    QList<QByteArray> arguments = newestCommand.split('\0');
    // Each argument in cmdline ends with NUL, so the split leaves one empty piece at the end:
    // "swaybg", "-o", "*", "". Just that one is dropped; an argument that is really empty stays.
    if (!arguments.isEmpty() && arguments.constLast().isEmpty())
        arguments.removeLast();
    m_backgrounds = backgroundsOf(arguments);
}

std::optional<QUrl> SwayWorkspace::imageURL(const Screen &screen) const
{
    if (!screen.displayUUID || screen.connector.isEmpty())
        return std::nullopt;
    const auto found = m_backgrounds.constFind(screen.connector);
    // An entry of the output's own wins even when it is empty; "*" counts only for an output that
    // swaybg wasn't told about.
    const QString file = found != m_backgrounds.constEnd() ? *found : m_backgrounds.value(QStringLiteral("*"));
    if (file.isEmpty())
        return std::nullopt;
    if (const auto sources = PreparedPictures::sourcesOf(file)) {
        // The display's own entry first, then the empty key, under which prepareScaled records its
        // source.
        const QString source = sources->value(*screen.displayUUID, sources->value(QString()));
        if (!source.isEmpty())
            return QUrl::fromLocalFile(source);
    }
    // A picture set by other means, or a prepared one without a usable source, is reported as the
    // file itself.
    return QUrl::fromLocalFile(file);
}

PictureDecoder::Frame SwayWorkspace::frame() const
{
    return m_frames.frame();
}

void SwayWorkspace::followHour(PhaseOfHour *phase)
{
    m_frames.followHour(phase);
}

void SwayWorkspace::followAppearance(DesktopPortal *portal)
{
    m_frames.followAppearance(portal);
}

// Gathers changes: while a reframe runs, the flag makes it begin another round, so two never work
// on the outputs at once.
void SwayWorkspace::appearanceChanged()
{
    m_reframeWanted = true;
    if (!m_reframing)
        spawn(reframe(QPointer<SwayWorkspace>(this)));
}

QCoro::Task<> SwayWorkspace::reframe(QPointer<SwayWorkspace> self)
{
    // Set before the first wait, so a change that arrives during the work finds the reframe
    // running.
    self->m_reframing = true;
    // Runs however the coroutine ends, and leaves the flag alone if the object is gone by then.
    const auto done = qScopeGuard([self] {
        if (self)
            self->m_reframing = false;
    });
    while (self && self->m_reframeWanted) {
        // Cleared before the frame is read: a change from here on sets it again and isn't lost.
        self->m_reframeWanted = false;
        const PictureDecoder::Frame frame = self->frame();
        self->readBackgrounds(true);
        for (const Screen &screen : self->screens()) {
            const std::optional<Output> output = self->output(screen.connector);
            if (!output || !screen.displayUUID)
                continue;
            const auto found = self->m_backgrounds.constFind(output->name);
            // A copy, and looked up afresh for each screen, since setPicture reads the backgrounds
            // anew during the waits.
            const QString shown =
                found != self->m_backgrounds.constEnd() ? *found : self->m_backgrounds.value(QStringLiteral("*"));
            const auto sources = PreparedPictures::sourcesOf(shown);
            const QString source = sources ? sources->value(*screen.displayUUID, sources->value(QString())) : QString();
            if (source.isEmpty())
                continue; // not ours
            try {
                auto preparing = PreparedPictures::prepareScaled(prefix, QUrl::fromLocalFile(source), output->pixels, frame);
                const QString prepared = co_await preparing;
                // A newer change makes this frame stale: the round is dropped and the outer loop
                // starts again with the new one.
                if (!self || self->m_reframeWanted)
                    break;
                // Setting it again would restart swaybg for the same file.
                if (prepared == shown)
                    continue; // a picture of one image
                // Prepares once more by way of setPicture, which finds the file just made as long
                // as the frame is the same.
                auto setting = setPicture(self, QUrl::fromLocalFile(source), screen);
                co_await setting;
            } catch (const DesktopPictureError &) {
                // The file is gone or sway refused: the output keeps what it shows.
            }
            if (!self || self->m_reframeWanted)
                break;
        }
    }
}

// Searches /proc in full, so that a swaybg started a moment ago is seen.
std::optional<QUrl> SwayWorkspace::desktopImageURL(const Screen &screen)
{
    readBackgrounds(true);
    return imageURL(screen);
}

QList<std::optional<QUrl>> SwayWorkspace::announcedImageURLs(const QList<Screen> &screens)
{
    // A different process afterwards shows that swaybg was restarted, and with it that the outputs
    // may have changed. While an answer is already due, no second request is sent.
    const pid_t before = m_swaybg;
    readBackgrounds(false);
    // sway starts swaybg anew on every output change, the changes it doesn't announce too.
    if (m_swaybg != before && m_outputRequests == 0)
        requestOutputs();
    QList<std::optional<QUrl>> urls;
    for (const Screen &screen : screens)
        urls.append(imageURL(screen));
    return urls;
}

QCoro::Task<> SwayWorkspace::setDesktopImage(QUrl url, Screen screen)
{
    return setPicture(QPointer<SwayWorkspace>(this), std::move(url), std::move(screen));
}

// Static and given a QPointer, so it can outlive the object; after a wait it throws notSet if the
// object is gone. It returns normally once swaybg has been seen with the new file on its command
// line.
QCoro::Task<> SwayWorkspace::setPicture(QPointer<SwayWorkspace> self, QUrl url, Screen screen)
{
    if (!self)
        throw DesktopPictureError::notSet();
    if (!screen.displayUUID || screen.connector.isEmpty())
        throw DesktopPictureError::noDisplay();
    self->screens(); // the outputs as they are now, when a change was announced
    const std::optional<Output> output = self->output(screen.connector);
    if (!output)
        throw DesktopPictureError::noDisplay();
    const QString name = output->name;
    if (!isOutputName(name)) {
        qCWarning(lcPlatform, "The output %s can't be named in a command to sway", qPrintable(name));
        throw DesktopPictureError::notSet();
    }

    // sway expands the path like a shell would: quoted, nothing in it is run or
    // expanded, unless it holds what breaks out of the quotes. Refused before anything
    // is prepared.
    const QString folder = PreparedPictures::folder();
    if (!isQuotable(folder)) {
        qCWarning(lcPlatform, "The desktop picture's path can't be passed to sway safely: %s", qPrintable(folder));
        throw DesktopPictureError::notSet();
    }
    const QString prepared = co_await PreparedPictures::prepareScaled(prefix, url, output->pixels, self->frame());
    if (!self)
        throw DesktopPictureError::notSet();
    // The folder was checked before the work; this checks the finished path, which is what the
    // command will hold.
    if (!isQuotable(prepared)) {
        qCWarning(lcPlatform, "The desktop picture's path can't be passed to sway safely: %s", qPrintable(prepared));
        throw DesktopPictureError::notSet();
    }

    // A connection of its own, so that the answer is not mixed with announcements.
    QLocalSocket socket;
    auto io = qCoro(socket);
    const bool connected = co_await io.connectToServer(self->m_socketPath, QIODevice::ReadWrite,
                                                       std::chrono::milliseconds(replyTimeout));
    if (!connected) {
        qCWarning(lcPlatform, "sway can't be reached: %s", qPrintable(socket.errorString()));
        throw DesktopPictureError::notSet();
    }
    // Both values are put in by one call of arg, so a "%1" or "%2" within the path stays as it is.
    // The result reads: output DP-1 bg "'/path/sway-….png'" fill.
    const QString command = QStringLiteral("output %1 bg \"'%2'\" fill").arg(name, prepared);
    socket.write(message(runCommand, command.toUtf8()));
    QByteArray buffer;
    quint32 type = 0;
    QByteArray reply;
    for (;;) {
        buffer += socket.readAll();
        // Tried before waiting, since the answer may already be in the buffer. Each wait has the
        // full timeout to itself.
        const Taken taken = takeMessage(buffer, type, reply);
        if (taken == Taken::message)
            break;
        if (taken == Taken::invalid || !co_await io.waitForReadyRead(std::chrono::milliseconds(replyTimeout))) {
            qCWarning(lcPlatform, "sway didn't answer the command to set a desktop picture");
            throw DesktopPictureError::notSet();
        }
    }
    const QJsonArray results = QJsonDocument::fromJson(reply).array();
    // An answer without results counts as refused; otherwise the loop below would have nothing to
    // object to.
    bool succeeded = type == runCommand && !results.isEmpty();
    for (const QJsonValue &result : results)
        succeeded = succeeded && result.toObject().value(QStringLiteral("success")).toBool();
    if (!succeeded) {
        qCWarning(lcPlatform, "sway refused the desktop picture: %s", reply.constData());
        throw DesktopPictureError::notSet();
    }
    if (!self)
        throw DesktopPictureError::notSet();

    // sway has started a new swaybg by now; it shows what was set once it runs. sway
    // answers success even when it couldn't find the file (a path its variables changed).
    QDeadlineTimer deadline(5000);
    for (;;) {
        // Always a full search: the old swaybg may still be alive with its old command line, and
        // the short check would keep returning it.
        self->readBackgrounds(true);
        const auto found = self->m_backgrounds.constFind(name);
        const QString shown =
            found != self->m_backgrounds.constEnd() ? *found : self->m_backgrounds.value(QStringLiteral("*"));
        if (shown == prepared)
            break;
        // Tested after the look at swaybg, so there is one more look even when the time has just
        // run out.
        if (deadline.hasExpired()) {
            qCWarning(lcPlatform, "swaybg doesn't show the desktop picture set on %s", qPrintable(name));
            throw DesktopPictureError::notSet();
        }
        co_await QCoro::sleepFor(20ms);
        if (!self)
            throw DesktopPictureError::notSet();
    }

    // The pictures of the other outputs count as used too, or setting one screen would remove the
    // files the others show.
    QSet<QString> inUse{prepared};
    for (const QString &path : std::as_const(self->m_backgrounds))
        inUse.insert(path);
    PreparedPictures::removeUnused(prefix, inUse);
}

} // namespace Platform
