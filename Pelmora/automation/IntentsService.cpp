/*
 * Puts the wallpaper actions, queries and Focus filter on the D-Bus session as methods of one
 * object, and runs two of the actions for desktop launchers. A call passes a text length check,
 * then its strings are parsed into options, then an intent or query runs as a coroutine, and its
 * result or exception becomes the reply. The constructor registers the marshalled types, sets the
 * introspection text and adds the methods, so all three are in place before start() is called on
 * the host. The introspection text is written by hand beside the methods, so a change to a
 * signature or reply has to be made in both places.
 */
#include "Pelmora/automation/IntentsService.h"

#include "Pelmora/AppDelegate.h"
#include "Pelmora/desktop/Shuffle.h"
#include "Pelmora/shop/Account.h"
#include "Pelmora/shop/Shop.h"

#include <QDBusMetaType>
#include <QVariant>

#include <algorithm>

// MARK: Bus types

DBusWallpaper DBusWallpaper::from(const WallpaperEntity &entity)
{
    // The bus has no null value, so a missing swatch travels as an empty byte array.
    return {entity.id, entity.name, entity.packName, entity.swatch.value_or(QByteArray())};
}

// The fields go out as the structure "(sssay)": three strings, then the PNG bytes. Their order is
// the wire format that introspection() announces, and the reading operator below must take them in
// the same order.
QDBusArgument &operator<<(QDBusArgument &argument, const DBusWallpaper &value)
{
    argument.beginStructure();
    argument << value.id << value.name << value.packName << value.swatch;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusWallpaper &value)
{
    argument.beginStructure();
    argument >> value.id >> value.name >> value.packName >> value.swatch;
    argument.endStructure();
    return argument;
}

// On the wire this is "(sasss)": a string, a list of strings for the phrases, then two strings, as
// announced for "Shortcuts".
QDBusArgument &operator<<(QDBusArgument &argument, const DBusShortcut &value)
{
    argument.beginStructure();
    argument << value.action << value.phrases << value.shortTitle << value.symbol;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusShortcut &value)
{
    argument.beginStructure();
    argument >> value.action >> value.phrases >> value.shortTitle >> value.symbol;
    argument.endStructure();
    return argument;
}

// On the wire this is "(ss)": the raw value a caller passes back, then the title to show.
QDBusArgument &operator<<(QDBusArgument &argument, const DBusOptionCase &value)
{
    argument.beginStructure();
    argument << value.rawValue << value.title;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusOptionCase &value)
{
    argument.beginStructure();
    argument >> value.rawValue >> value.title;
    argument.endStructure();
    return argument;
}

// Qt can only marshal a custom type inside a QVariant once it is registered, and a list counts as
// a type of its own, so each structure is registered alone and as a QList. The static local makes
// the registration run once, however many services are built.
void IntentsService::registerTypes()
{
    static const bool once = [] {
        qDBusRegisterMetaType<DBusWallpaper>();
        qDBusRegisterMetaType<QList<DBusWallpaper>>();
        qDBusRegisterMetaType<DBusShortcut>();
        qDBusRegisterMetaType<QList<DBusShortcut>>();
        qDBusRegisterMetaType<DBusOptionCase>();
        qDBusRegisterMetaType<QList<DBusOptionCase>>();
        return true;
    }();
    (void)once;
}

// MARK: Service

namespace {

// The list is wrapped as its own registered type so that it marshals as "a(sssay)". A QVariantList
// of the same items would go out as an array of variants and no longer match the introspection.
QVariant wallpapers(const QList<WallpaperEntity> &entities)
{
    QList<DBusWallpaper> list;
    for (const WallpaperEntity &entity : entities)
        list.append(DBusWallpaper::from(entity));
    return QVariant::fromValue(list);
}

// None or one: the answer of the actions that may have no wallpaper to give.
QVariant wallpaper(const std::optional<WallpaperEntity> &entity)
{
    // The optional becomes a list of one or no items, so the reply keeps the type "a(sssay)"
    // either way and a caller tests for an empty array.
    return wallpapers(entity ? QList<WallpaperEntity>{*entity} : QList<WallpaperEntity>{});
}

// Builds the list for error texts from the same table that parsing uses, so the two can't drift
// apart. ShuffleIntervalOption gives "hour, sixHours, day, week".
template<IntentOption Option>
QString optionNames()
{
    QStringList names;
    for (const auto &row : OptionTraits<Option>::cases)
        names.append(row.rawValue.toString());
    return names.join(QStringLiteral(", "));
}

// "" leaves the option out; anything but a raw value is the caller's mistake.
template<IntentOption Option>
bool parseOption(const QString &text, std::optional<Option> &option)
{
    // Clears the option first, so after "" it is empty with a true result, and after an unknown
    // text it is empty with a false one. "sixHours" gives the case; "SixHours" is refused, as the
    // comparison is exact.
    option.reset();
    if (text.isEmpty())
        return true;
    option = optionFromRawValue<Option>(text);
    return option.has_value();
}

// For the parameter "interval" the text reads: "interval" takes one of: hour, sixHours, day, week,
// or "". The option type has to be named at the call, because nothing in the arguments lets it be
// deduced.
template<IntentOption Option>
QDBusMessage badOption(const QDBusMessage &call, const QString &parameter)
{
    return Platform::IntentsHost::invalidArgs(
        call, QStringLiteral("\"%1\" takes one of: %2, or \"\".").arg(parameter, optionNames<Option>()));
}

template<IntentOption Option>
QVariant optionCases()
{
    // Keeps the order of the OptionTraits table, which is therefore the order callers see.
    QList<DBusOptionCase> cases;
    for (const auto &row : OptionTraits<Option>::cases)
        cases.append({row.rawValue.toString(), row.title.toString()});
    return QVariant::fromValue(cases);
}

using Perform = Platform::IntentsHost::Perform;

// Ids are two slugs and searches a few words: longer text is no one's honest call.
constexpr qsizetype longestText = 256;

// Looks at string and string list arguments, the only types in the signatures below that carry
// text; a bool is passed over. Length is counted in UTF-16 units, and each entry of a list is
// measured by itself: 256 units pass, 257 don't.
bool hasOverlongText(const QDBusMessage &call)
{
    const auto tooLong = [](const QString &text) { return text.size() > longestText; };
    for (const QVariant &argument : call.arguments()) {
        if (argument.metaType() == QMetaType::fromType<QString>() && tooLong(argument.toString()))
            return true;
        if (argument.metaType() == QMetaType::fromType<QStringList>()) {
            const QStringList texts = argument.toStringList();
            if (std::any_of(texts.cbegin(), texts.cend(), tooLong))
                return true;
        }
    }
    return false;
}

// The arguments are checked before the method sees them.
Perform checkingArguments(Perform perform)
{
    // This lambda is not a coroutine itself: it hands back either a refusal or the task of the
    // wrapped method, so the captured perform is used before the lambda returns and isn't needed
    // across a suspension.
    return [perform = std::move(perform)](QDBusMessage call, Platform::Cancellation lifetime) -> QCoro::Task<QDBusMessage> {
        // The refusal comes from a coroutine lambda without captures that takes the message as a
        // parameter. The parameter is copied into the coroutine frame, while a capture would live
        // in the temporary lambda, which is gone after this statement. The methods below refuse
        // bad options in the same way.
        if (hasOverlongText(call))
            return [](QDBusMessage m) -> QCoro::Task<QDBusMessage> {
                co_return Platform::IntentsHost::invalidArgs(
                    m, QStringLiteral("A text argument is at most %1 characters long.").arg(longestText));
            }(call);
        return perform(std::move(call), std::move(lifetime));
    };
}

// The wallpaper is found before the record names it: a refused id leaves nothing behind.
QCoro::Task<> setFocusFilter(WallpaperFocusFilter filter, Platform::Cancellation lifetime)
{
    // A filter without a wallpaper skips the wait for the shop, so ending a Focus is recorded and
    // performed even while the shop is loading. With one, ready() must come first, as choice()
    // looks the id up among the owned packs; either may throw, which leaves the earlier record in
    // place.
    if (filter.wallpaper) {
        co_await Intents::ready(lifetime);
        (void)Intents::choice(*filter.wallpaper);
    }
    // What the Focus was last given, for a later start to read.
    WallpaperFocusFilter::Record::write(filter);
    // The filter is a by-value parameter, so it lives in this coroutine's frame until perform has
    // finished. The record is already written here: if perform throws, the caller gets the error
    // but current() still reads the new filter.
    co_await filter.perform(std::move(lifetime));
}

// Runs the action, then replies with what `answer` makes of its result, or with its error.
template<typename T, typename Answer>
QCoro::Task<QDBusMessage> replyWith(QDBusMessage call, QString prefix, QCoro::Task<T> running, Answer answer)
{
    // The exception is carried out of the handler and turned into a reply by errorReply, which
    // rethrows it to find its type. What the action throws surfaces at co_await, inside the try,
    // and so does anything thrown while the answer is being built.
    std::exception_ptr error;
    try {
        // An action without a result has no value to hold, so its answer takes the call alone, as
        // emptyReply does; the others take the call and the value.
        if constexpr (std::is_void_v<T>) {
            co_await std::move(running);
            co_return answer(call);
        } else {
            T value = co_await std::move(running);
            co_return answer(call, value);
        }
    } catch (...) {
        error = std::current_exception();
    }
    co_return IntentsService::errorReply(call, prefix, error);
}

QDBusMessage emptyReply(const QDBusMessage &call)
{
    return call.createReply();
}

QDBusMessage wallpaperReply(const QDBusMessage &call, const std::optional<WallpaperEntity> &entity)
{
    return call.createReply(QVariantList{wallpaper(entity)});
}

QDBusMessage wallpapersReply(const QDBusMessage &call, const QList<WallpaperEntity> &entities)
{
    return call.createReply(QVariantList{wallpapers(entities)});
}

// Does the work of replyWith for two awaits in a row: reading the filter, then building its
// display with the swatch. A failure in either, such as Unreadable from current(), gives the error
// reply.
QCoro::Task<QDBusMessage> focusFilterReply(QDBusMessage call, QString prefix)
{
    std::exception_ptr error;
    try {
        const WallpaperFocusFilter filter = co_await WallpaperFocusFilter::current();
        const DisplayRepresentation display = co_await filter.displayRepresentation();
        // Five separate values in the order introspection() lists them: wallpaper, edition, title,
        // subtitle, image. Missing ones go out as "" or empty bytes, so a filter without a
        // wallpaper starts with "", the same value SetFocusFilter takes to mean none.
        co_return call.createReply(QVariantList{filter.wallpaper.value_or(QString()), optionRawValue(filter.edition),
                                                display.title, display.subtitle.value_or(QString()),
                                                display.image.value_or(QByteArray())});
    } catch (...) {
        error = std::current_exception();
    }
    co_return IntentsService::errorReply(call, prefix, error);
}

} // namespace

// All bus names derive from the identifier: "org.example.my-app" gives the interface
// "org.example.my-app.Intents", the path "/org/example/my_app/Intents" and errors such as
// "org.example.my-app.Error.NotFound".
IntentsService::IntentsService(QDBusConnection bus, const QString &bundleIdentifier, QObject *parent)
    : QObject(parent)
    , m_errorPrefix(bundleIdentifier + QStringLiteral(".Error."))
    , m_host(std::make_unique<Platform::IntentsHost>(std::move(bus), bundleIdentifier, objectPath(bundleIdentifier),
                                                     interfaceName(bundleIdentifier)))
{
    registerTypes();
    m_host->setIntrospection(introspection(interfaceName(bundleIdentifier)));
    addMethods();
}

IntentsService::~IntentsService() = default;

bool IntentsService::start()
{
    return m_host->start();
}

// These ids are matched by text in performDesktopAction, so an id added here needs a branch there.
QStringList IntentsService::desktopActions()
{
    return {QStringLiteral("shuffle-wallpaper"), QStringLiteral("favourite-wallpaper")};
}

// Runs the action without the bus, so there is no reply to carry a failure: an exception reaches
// whoever awaits the task. An id that matches neither branch does nothing.
QCoro::Task<> IntentsService::performDesktopAction(QString id)
{
    if (id == u"shuffle-wallpaper")
        (void)co_await ShuffleWallpaperIntent().perform();
    else if (id == u"favourite-wallpaper")
        co_await FavouriteWallpaperIntent().perform();
}

QString IntentsService::interfaceName(const QString &bundleIdentifier)
{
    return bundleIdentifier + QStringLiteral(".Intents");
}

QString IntentsService::objectPath(const QString &bundleIdentifier)
{
    // Each part of the identifier is one element; what a path can't hold becomes "_".
    QString path;
    // Empty parts are skipped because a D-Bus path can't hold two slashes in a row: "org..app"
    // becomes "/org/app/Intents".
    for (const QString &part : bundleIdentifier.split(u'.', Qt::SkipEmptyParts)) {
        path += u'/';
        // A path element may hold only ASCII letters, digits and "_". The test against 0x80 is
        // needed because isLetterOrNumber() also accepts letters such as "é". Two identifiers that
        // differ only in replaced characters, "my-app" and "my_app", get the same path.
        for (const QChar c : part)
            path += (c.unicode() < 0x80 && (c.isLetterOrNumber() || c == u'_')) ? c : QChar(u'_');
    }
    // Below the application's own object, which answers its activation.
    return path + QStringLiteral("/Intents");
}

// Rethrows the stored exception so that the catch clauses can sort it by type; the pointer must
// therefore not be null. The name becomes the machine-readable part of the reply and the text is
// what a person reads.
QDBusMessage IntentsService::errorReply(const QDBusMessage &call, const QString &prefix, std::exception_ptr error)
{
    // Stays as the name for any exception without a clause of its own, including one that isn't a
    // std::exception.
    QString name = QStringLiteral("Failed");
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const Intents::Failure &failure) {
        // Indexed by the value of Failure::Case, so the order must follow the enum: overtaken is 3
        // and gives "Overtaken". A new case needs its name here at the same position.
        static const char *const names[] = {"NotReady", "NotFound", "NoWallpaper", "Overtaken"};
        name = QString::fromLatin1(names[int(failure.which())]);
        text = failure.description();
    } catch (const Shop::Unavailable &unavailable) {
        name = QStringLiteral("Unavailable");
        text = unavailable.description();
    } catch (const Shuffle::NothingToShuffle &nothing) {
        name = QStringLiteral("NothingToShuffle");
        text = nothing.description();
    } catch (const WallpaperFocusFilter::Unreadable &unreadable) {
        name = QStringLiteral("Unreadable");
        text = QString::fromUtf8(unreadable.what());
    } catch (const std::exception &other) {
        // This clause has to stay below the specific ones: Failure and Unreadable both derive from
        // std::exception and would otherwise end up here under the name "Failed".
        text = userDescription(other);
    } catch (...) {
    }
    // Covers exceptions of unknown type as well as descriptions that turn out empty.
    if (text.isEmpty())
        text = QStringLiteral("Something went wrong.");
    return call.createErrorReply(prefix + name, text);
}

// Each entry gives the method's name, the signature of its input and the callback. The callbacks
// outlive this function, so they capture the error prefix by value. Name, signature and reply
// values must agree with the table in introspection().
void IntentsService::addMethods()
{
    const QString prefix = m_errorPrefix;
    // Stands in front of the real host under the name the entries below use, so each method added
    // here gets the length check without asking for it. It is only used while the methods are
    // being added; the wrapped callbacks keep no reference to it.
    struct CheckingHost {
        Platform::IntentsHost &host;
        void addMethod(Platform::IntentsHost::Method method)
        {
            method.perform = checkingArguments(std::move(method.perform));
            host.addMethod(std::move(method));
        }
    } host{*m_host};

    host.addMethod({QStringLiteral("ShuffleWallpaper"), QString(),
                    [prefix](QDBusMessage call, Platform::Cancellation lifetime) {
                        return replyWith(call, prefix, ShuffleWallpaperIntent().perform(lifetime), wallpaperReply);
                    }});

    host.addMethod({QStringLiteral("SetShuffle"), QStringLiteral("bss"),
                    [prefix](QDBusMessage call, Platform::Cancellation lifetime) -> QCoro::Task<QDBusMessage> {
                        const QVariantList arguments = call.arguments();
                        SetShuffleIntent intent;
                        // value() gives an invalid QVariant for an index past the end instead of
                        // failing, which reads as false here and as "" for the strings.
                        intent.isOn = arguments.value(0).toBool();
                        // Both options are parsed before perform is called, so a call with a good
                        // interval and a bad source changes nothing. An option passed as "" stays
                        // empty in the intent, which leaves that setting as it is.
                        if (!parseOption(arguments.value(1).toString(), intent.interval))
                            return [](QDBusMessage m) -> QCoro::Task<QDBusMessage> {
                                co_return badOption<ShuffleIntervalOption>(m, QStringLiteral("interval"));
                            }(call);
                        if (!parseOption(arguments.value(2).toString(), intent.source))
                            return [](QDBusMessage m) -> QCoro::Task<QDBusMessage> {
                                co_return badOption<ShuffleSourceOption>(m, QStringLiteral("source"));
                            }(call);
                        return replyWith(call, prefix, intent.perform(lifetime), emptyReply);
                    }});

    host.addMethod({QStringLiteral("SetWallpaper"), QStringLiteral("ss"),
                    [prefix](QDBusMessage call, Platform::Cancellation lifetime) -> QCoro::Task<QDBusMessage> {
                        const QVariantList arguments = call.arguments();
                        // The intent's edition has no empty state, so the text is parsed into an
                        // optional first and "" then becomes automatic below.
                        std::optional<EditionOption> edition;
                        if (!parseOption(arguments.value(1).toString(), edition))
                            return [](QDBusMessage m) -> QCoro::Task<QDBusMessage> {
                                co_return badOption<EditionOption>(m, QStringLiteral("edition"));
                            }(call);
                        SetWallpaperIntent intent;
                        intent.wallpaper = arguments.value(0).toString();
                        intent.edition = edition.value_or(EditionOption::automatic);
                        return replyWith(call, prefix, intent.perform(lifetime), emptyReply);
                    }});

    host.addMethod({QStringLiteral("GetCurrentWallpaper"), QString(),
                    [prefix](QDBusMessage call, Platform::Cancellation lifetime) {
                        return replyWith(call, prefix, GetWallpaperIntent().perform(lifetime), wallpaperReply);
                    }});

    host.addMethod({QStringLiteral("FavouriteCurrentWallpaper"), QString(),
                    [prefix](QDBusMessage call, Platform::Cancellation lifetime) {
                        return replyWith(call, prefix, FavouriteWallpaperIntent().perform(lifetime), emptyReply);
                    }});

    host.addMethod({QStringLiteral("SetFocusFilter"), QStringLiteral("ss"),
                    [prefix](QDBusMessage call, Platform::Cancellation lifetime) -> QCoro::Task<QDBusMessage> {
                        const QVariantList arguments = call.arguments();
                        std::optional<EditionOption> edition;
                        if (!parseOption(arguments.value(1).toString(), edition))
                            return [](QDBusMessage m) -> QCoro::Task<QDBusMessage> {
                                co_return badOption<EditionOption>(m, QStringLiteral("edition"));
                            }(call);
                        WallpaperFocusFilter filter;
                        const QString wallpaper = arguments.value(0).toString();
                        // An empty string stands for no wallpaper, which makes this call end the
                        // Focus wallpaper. Passing it on as an id would send it through the lookup
                        // in setFocusFilter instead.
                        if (!wallpaper.isEmpty())
                            filter.wallpaper = wallpaper;
                        filter.edition = edition.value_or(EditionOption::automatic);
                        // Goes through setFocusFilter and not straight to the filter's perform, so
                        // that the record GetFocusFilter may read is updated too.
                        return replyWith(call, prefix, setFocusFilter(filter, lifetime), emptyReply);
                    }});

    host.addMethod({QStringLiteral("GetFocusFilter"), QString(),
                    [prefix](QDBusMessage call, Platform::Cancellation) { return focusFilterReply(call, prefix); }});

    // The queries take no cancellation, so the token goes unused in this and the next two methods.
    // A shop that isn't ready gives an empty list, not an error.
    host.addMethod({QStringLiteral("Entities"), QStringLiteral("as"),
                    [prefix](QDBusMessage call, Platform::Cancellation) {
                        const QStringList ids = call.arguments().value(0).toStringList();
                        return replyWith(call, prefix, WallpaperQuery().entities(ids), wallpapersReply);
                    }});

    host.addMethod({QStringLiteral("EntitiesMatching"), QStringLiteral("s"),
                    [prefix](QDBusMessage call, Platform::Cancellation) {
                        const QString text = call.arguments().value(0).toString();
                        return replyWith(call, prefix, WallpaperQuery().entitiesMatching(text), wallpapersReply);
                    }});

    host.addMethod({QStringLiteral("SuggestedEntities"), QString(),
                    [prefix](QDBusMessage call, Platform::Cancellation) {
                        return replyWith(call, prefix, WallpaperQuery().suggestedEntities(), wallpapersReply);
                    }});

    // This lambda is a coroutine itself, so it captures nothing: captures would belong to the
    // lambda object and not to the coroutine frame. Its parameters are by value and do live in the
    // frame.
    host.addMethod({QStringLiteral("Shortcuts"), QString(),
                    [](QDBusMessage call, Platform::Cancellation) -> QCoro::Task<QDBusMessage> {
                        QList<DBusShortcut> list;
                        for (const PelmoraShortcuts::Shortcut &s : PelmoraShortcuts::appShortcuts(AppDelegate::displayName()))
                            list.append({s.action, s.phrases, s.shortTitle, s.symbol});
                        co_return call.createReply(QVariantList{QVariant::fromValue(list)});
                    }});

    host.addMethod({QStringLiteral("Options"), QStringLiteral("s"),
                    [](QDBusMessage call, Platform::Cancellation) -> QCoro::Task<QDBusMessage> {
                        // The type is named exactly as the C++ enum. The reply holds the option's
                        // display name and then its cases, while an unknown name is answered as an
                        // invalid argument that lists the valid ones.
                        const QString type = call.arguments().value(0).toString();
                        if (type == u"EditionOption")
                            co_return call.createReply(QVariantList{
                                OptionTraits<EditionOption>::typeDisplayName.toString(), optionCases<EditionOption>()});
                        if (type == u"ShuffleIntervalOption")
                            co_return call.createReply(
                                QVariantList{OptionTraits<ShuffleIntervalOption>::typeDisplayName.toString(),
                                             optionCases<ShuffleIntervalOption>()});
                        if (type == u"ShuffleSourceOption")
                            co_return call.createReply(
                                QVariantList{OptionTraits<ShuffleSourceOption>::typeDisplayName.toString(),
                                             optionCases<ShuffleSourceOption>()});
                        co_return Platform::IntentsHost::invalidArgs(
                            call, QStringLiteral("The option types are EditionOption, ShuffleIntervalOption and "
                                                 "ShuffleSourceOption."));
                    }});
}

namespace {

// One parameter of a method in the introspection text. The type is a D-Bus signature, and "in"
// means that the caller sends it.
struct Argument {
    const char *name;
    const char *type;
    bool in;
    const char *title = nullptr; // what a launcher shows for an action's parameter
};

// One method of the introspection text. A null title or summary leaves its annotation out, which
// is how queries and GetFocusFilter differ from the actions a launcher can offer.
struct MethodText {
    const char *name;
    const char *title = nullptr;   // the action's title
    const char *summary = nullptr; // its sentence, parameters as ${name}
    QList<Argument> arguments;
};

// The texts are placed inside double-quoted XML attributes, so quotes, ampersands and angle
// brackets have to be replaced by entities or the document would no longer parse.
QString escaped(const char *text)
{
    return QString::fromUtf8(text).toHtmlEscaped();
}

} // namespace

// Returns a single interface element built from the table below, with titles and summaries as
// annotations named after the interface, such as "org.example.app.Intents.Title".
QString IntentsService::introspection(const QString &interface)
{
    // Typed as an array although it holds at most one wallpaper, matching the list that
    // wallpaper() builds.
    const Argument wallpaperOut{"wallpaper", "a(sssay)", false};
    const Argument wallpapersOut{"wallpapers", "a(sssay)", false};
    // The titles repeat the ones in the intents and in OptionTraits ("How Often", "Shuffle From"),
    // so a renamed one has to be changed here too. A name inside a summary's braces must be the
    // name of one of that method's arguments.
    const QList<MethodText> methods{
        {"ShuffleWallpaper", "Shuffle Wallpaper", nullptr, {wallpaperOut}},
        {"SetShuffle",
         "Set Shuffle",
         "Turn ${isOn} Shuffle",
         {{"isOn", "b", true, "Shuffle"}, {"interval", "s", true, "How Often"}, {"source", "s", true, "Shuffle From"}}},
        {"SetWallpaper",
         "Set Wallpaper",
         "Set ${wallpaper} as the wallpaper",
         {{"wallpaper", "s", true, "Wallpaper"}, {"edition", "s", true, "Edition"}}},
        {"GetCurrentWallpaper", "Get Current Wallpaper", nullptr, {wallpaperOut}},
        {"FavouriteCurrentWallpaper", "Favourite Current Wallpaper", nullptr, {}},
        {"SetFocusFilter",
         "Set a Wallpaper",
         nullptr,
         {{"wallpaper", "s", true, "Wallpaper"}, {"edition", "s", true, "Edition"}}},
        {"GetFocusFilter",
         nullptr,
         nullptr,
         {{"wallpaper", "s", false},
          {"edition", "s", false},
          {"title", "s", false},
          {"subtitle", "s", false},
          {"image", "ay", false}}},
        {"Entities", nullptr, nullptr, {{"identifiers", "as", true}, wallpapersOut}},
        {"EntitiesMatching", nullptr, nullptr, {{"text", "s", true}, wallpapersOut}},
        {"SuggestedEntities", nullptr, nullptr, {wallpapersOut}},
        {"Shortcuts", nullptr, nullptr, {{"shortcuts", "a(sasss)", false}}},
        {"Options", nullptr, nullptr, {{"type", "s", true}, {"displayName", "s", false}, {"cases", "a(ss)", false}}},
    };
    // The three places are filled by one arg() call with three strings, which replaces them in a
    // single pass, so a "%1" inside a text would not be taken for a place.
    const QString annotation = QStringLiteral("<annotation name=\"%1.%2\" value=\"%3\"/>");
    QString xml = QStringLiteral("<interface name=\"%1\">").arg(interface.toHtmlEscaped());
    for (const MethodText &method : methods) {
        xml += QStringLiteral("<method name=\"%1\">").arg(QLatin1String(method.name));
        if (method.title)
            xml += annotation.arg(interface, QStringLiteral("Title"), escaped(method.title));
        if (method.summary)
            xml += annotation.arg(interface, QStringLiteral("Summary"), escaped(method.summary));
        for (const Argument &argument : method.arguments) {
            xml += QStringLiteral("<arg name=\"%1\" type=\"%2\" direction=\"%3\"")
                       .arg(QLatin1String(argument.name), QLatin1String(argument.type),
                            argument.in ? QStringLiteral("in") : QStringLiteral("out"));
            // A titled argument has to stay open to hold its annotation as a child element;
            // without a title it closes itself.
            if (argument.title)
                xml += u'>' + annotation.arg(interface, QStringLiteral("Title"), escaped(argument.title))
                       + QStringLiteral("</arg>");
            else
                xml += QStringLiteral("/>");
        }
        xml += QStringLiteral("</method>");
    }
    return xml + QStringLiteral("</interface>");
}
