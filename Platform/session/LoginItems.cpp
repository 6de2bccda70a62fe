/*
 * Keeps a login item as a desktop autostart file and works out its status from that file on every
 * call, with nothing cached. registerItem builds the command, quotes it through execLine and
 * writes the entry; status reads it back through readEntry and parseExecLine, which must therefore
 * undo what execLine does. unregisterItem removes the file. Starting and stopping the program are
 * optional steps that follow a successful change to the file.
 */
#include "Platform/session/LoginItems.h"

#include "Platform/Files.h"
#include "Platform/Paths.h"
#include "Platform/RunningProcesses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>

namespace Platform {

namespace {

// The percent sign is not here, because execLine doubles it with or without quotes.
const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");

bool needsQuotes(const QString &argument)
{
    // Without quotes an empty argument would vanish between the spaces around it.
    if (argument.isEmpty())
        return true;
    for (QChar c : argument)
        if (kReserved.contains(c))
            return true;
    return false;
}

struct Entry {
    bool exists = false;
    QMap<QString, QString> values; // the [Desktop Entry] group, values still escaped
};

// A file that can't be opened counts as absent. Groups other than the main one are skipped, and a
// repeated key keeps its last value.
Entry readEntry(const QString &path)
{
    Entry entry;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return entry;
    entry.exists = true;
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        // Splits at the first equals sign only: "Exec=env A=1 /bin/x" gives the value "env A=1
        // /bin/x". A line with nothing before the sign is dropped.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (inMainGroup && equals > 0)
            entry.values.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return entry;
}

// Undoes the string-value escapes in one pass. An unknown escape and a lone backslash at the end
// are kept as written.
QString unescapeString(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case '\\': out += QLatin1Char('\\'); break;
        default: out += QLatin1Char('\\'); out += next; break;
        }
    }
    return out;
}

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

QStringList commandLine(const AutostartLoginItem::Options &options)
{
    QStringList arguments;
    // The variables go through env, as part of the command itself. The map is sorted by name, so
    // equal options give the same line.
    if (!options.environment.isEmpty()) {
        arguments << QStringLiteral("env");
        for (auto it = options.environment.cbegin(); it != options.environment.cend(); ++it)
            arguments << it.key() + QLatin1Char('=') + it.value();
    }
    arguments << options.executable;
    return arguments;
}

// The program an Exec line runs, past an "env NAME=value…" prefix.
QString programOf(const QStringList &arguments)
{
    qsizetype i = 0;
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("env")) {
        i = 1;
        while (i < arguments.size() && arguments.at(i).contains(QLatin1Char('=')))
            ++i;
    }
    // Empty when no program follows the prefix, which status then reports as NotFound.
    return i < arguments.size() ? arguments.at(i) : QString();
}

} // namespace

AutostartLoginItem::AutostartLoginItem(Options options) : m_options(std::move(options)) {}

QString AutostartLoginItem::entryPath() const
{
    return Paths::autostart() + QLatin1Char('/') + m_options.identifier + QStringLiteral(".desktop");
}

// Works in two layers, quoting and then escaping. The argument a$b becomes "a\$b" once quoted and
// "a\\$b" in the file.
QString AutostartLoginItem::execLine(const QStringList &arguments)
{
    QStringList quoted;
    for (const QString &argument : arguments) {
        // A line break gives up the whole command; registerItem takes the empty result as an error
        // and writes nothing.
        if (argument.contains(QLatin1Char('\n')) || argument.contains(QLatin1Char('\r')))
            return {};
        QString word = argument;
        if (needsQuotes(argument)) {
            word.clear();
            word += QLatin1Char('"');
            for (QChar c : argument) {
                if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                    word += QLatin1Char('\\');
                word += c;
            }
            word += QLatin1Char('"');
        }
        // A single percent sign would start a field code such as %f.
        word.replace(QLatin1Char('%'), QStringLiteral("%%"));
        quoted << word;
    }
    // The string-value escapes come on top of the quoting.
    QString line = quoted.join(QLatin1Char(' '));
    // Backslashes go first; otherwise the one added for a tab would be doubled as well.
    line.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    line.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    return line;
}

// Removes the escapes before splitting into words, the opposite order to execLine. Only an
// unclosed quote is malformed; an empty value gives an empty list.
std::optional<QStringList> AutostartLoginItem::parseExecLine(const QString &value)
{
    const QString line = unescapeString(value);
    QStringList arguments;
    QString current;
    bool inWord = false, quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            // Inside quotes a backslash makes the next character literal, so an escaped quote
            // doesn't end the word.
            if (c == QLatin1Char('\\') && i + 1 < line.size()) {
                current += line.at(++i);
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('"')) {
            // Marks a word as begun, so that "" yields an empty argument.
            quoted = inWord = true;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            // Runs of blanks add no empty arguments, since a word must have begun.
            if (inWord)
                arguments << current;
            current.clear();
            inWord = false;
        } else if (c == QLatin1Char('%') && i + 1 < line.size() && line.at(i + 1) == QLatin1Char('%')) {
            current += c;
            ++i;
            inWord = true;
        } else {
            current += c;
            inWord = true;
        }
    }
    if (quoted)
        return std::nullopt;
    if (inWord)
        arguments << current;
    return arguments;
}

LoginItemService::Status AutostartLoginItem::status() const
{
    const Entry entry = readEntry(entryPath());
    if (!entry.exists)
        return Status::NotRegistered;
    // Switched off in the entry itself, which is reported before any program is looked for.
    if (entry.values.value(QStringLiteral("Hidden")) == QLatin1String("true")
        || entry.values.value(QStringLiteral("X-GNOME-Autostart-enabled")) == QLatin1String("false"))
        return Status::RequiresApproval;
    // Both the configured program and the one the entry names must be executable files. A missing
    // Exec yields no program and so ends as NotFound.
    const auto arguments = parseExecLine(entry.values.value(QStringLiteral("Exec")));
    if (!isExecutableFile(m_options.executable) || !arguments || !isExecutableFile(programOf(*arguments)))
        return Status::NotFound;
    return Status::Enabled;
}

// Writes the entry anew, so registering also turns back on one that was switched off.
std::optional<QString> AutostartLoginItem::registerItem()
{
    if (!isExecutableFile(m_options.executable))
        return QStringLiteral("The program of the login item could not be found.");
    const QString exec = execLine(commandLine(m_options));
    if (exec.isEmpty())
        return QStringLiteral("The login item's command can't be written.");
    QString name = m_options.name;
    // Backslashes first again, so the one in the added \n is not doubled.
    name.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    const QByteArray contents = "[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name=" + name.toUtf8() + "\n"
                                "Exec=" + exec.toUtf8() + "\n"
                                "NoDisplay=true\n"
                                "Terminal=false\n"
                                "X-GNOME-Autostart-enabled=true\n";
    QString error;
    if (!Files::writeAtomically(entryPath(), contents, &error))
        return error;
    // Starts nothing when a copy already runs. A failed start is reported, yet the entry stays in
    // place.
    if (m_options.startOnRegister && RunningProcesses::withExecutable(m_options.executable).isEmpty()) {
        QProcess process;
        process.setProgram(m_options.executable);
        process.setWorkingDirectory(QDir::homePath());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (auto it = m_options.environment.cbegin(); it != m_options.environment.cend(); ++it)
            environment.insert(it.key(), it.value());
        process.setProcessEnvironment(environment);
        if (!process.startDetached())
            return QStringLiteral("The login item was registered but could not be started.");
    }
    return std::nullopt;
}

std::optional<QString> AutostartLoginItem::unregisterItem()
{
    const QString path = entryPath();
    // exists follows links and is false for a dangling one, hence the separate link test. No entry
    // at all counts as success.
    if (QFileInfo(path).isSymLink() || QFileInfo::exists(path)) {
        if (!QFile::remove(path))
            return QStringLiteral("The login item could not be removed.");
    }
    // Reached only once the entry is gone: if removal fails, running copies are left alone.
    if (m_options.stopOnUnregister) {
        const QList<pid_t> running = RunningProcesses::withExecutable(m_options.executable);
        for (pid_t pid : running)
            RunningProcesses::sendSignal(pid, m_options.executable, SIGTERM);
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> AutostartLoginItem::unregisterItemAsync()
{
    // Awaits nothing, so the removal and the signals run on the calling thread.
    co_return unregisterItem();
}

} // namespace Platform
