#include "Common/AppLog.h"

#include "Common/AppSupport.h"
#include "Common/SerialQueue.h"
#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QStringConverter>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sorvi {
namespace {

// Words the patterns need before they can match, found in one pass.
enum Word : unsigned {
    PrivateKeyBegin = 1u << 0,
    Authorization = 1u << 1,
    Bearer = 1u << 2,
    QuestionMark = 1u << 3,
    Http = 1u << 4,
    AtSign = 1u << 5,
    Token = 1u << 6,
    Secret = 1u << 7,
    Password = 1u << 8,
    Api = 1u << 9,
    Key = 1u << 10,
    Cookie = 1u << 11,
    Digest = 1u << 12,
    Response = 1u << 13,
    // The start of a provider's key or of a JSON Web Token.
    KeyShape = 1u << 14,
};

struct Rewrite
{
    QRegularExpression pattern;
    QString replacement;
    // Skipped where the pattern cannot match: text without all the words of
    // `all` and, when `any` is set, one of those.
    unsigned all;
    unsigned any;
    bool mayMatch(unsigned words) const { return (words & all) == all && (any == 0 || (words & any) != 0); }
};

// A character as the case-blind patterns compare it, when it can be part of
// one of the words: ASCII in lower case, and the few other characters whose
// case folding is an ASCII letter (U+017F folds to s, U+212A to k). Nothing
// else can match an ASCII letter of a pattern: 0.
inline char16_t foldedForWords(char16_t c)
{
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? char16_t(c + ('a' - 'A')) : c;
    const char16_t folded = QChar::toCaseFolded(c);
    return folded < 0x80 ? folded : 0;
}

// The words present in the text, compared case-blind as the patterns do.
unsigned wordsIn(QStringView text)
{
    struct Entry
    {
        QLatin1String word;
        unsigned bit;
    };
    static const Entry words[] = {
        {QLatin1String("-----begin "), PrivateKeyBegin},
        {QLatin1String("authorization"), Authorization},
        {QLatin1String("bearer"), Bearer},
        {QLatin1String("?"), QuestionMark},
        {QLatin1String("http"), Http},
        {QLatin1String("@"), AtSign},
        {QLatin1String("token"), Token},
        {QLatin1String("secret"), Secret},
        {QLatin1String("password"), Password},
        {QLatin1String("api"), Api},
        {QLatin1String("key"), Key},
        {QLatin1String("cookie"), Cookie},
        {QLatin1String("digest"), Digest},
        {QLatin1String("response"), Response},
        {QLatin1String("sk-"), KeyShape},
        {QLatin1String("gh"), KeyShape},
        {QLatin1String("github_pat_"), KeyShape},
        {QLatin1String("xox"), KeyShape},
        {QLatin1String("akia"), KeyShape},
        {QLatin1String("eyj"), KeyShape},
    };
    // Each word of two or more characters by its first two, as an index
    // into words plus one; the two of one character are looked for alone.
    static const auto byFirstPair = [] {
        std::array<quint8, 0x80 * 0x80> table{};
        for (size_t i = 0; i < std::size(words); ++i) {
            const QLatin1String word = words[i].word;
            if (word.size() > 1)
                table[size_t(word[0].unicode()) << 7 | word[1].unicode()] = quint8(i + 1);
        }
        return table;
    }();
    const auto startsAt = [&](qsizetype at, QLatin1String word) {
        if (at + word.size() > text.size())
            return false;
        for (qsizetype i = 2; i < word.size(); ++i) {
            if (foldedForWords(text[at + i].unicode()) != char16_t(word[i].unicode()))
                return false;
        }
        return true;
    };
    // Folded characters that can begin a word; every other position is
    // passed over without folding the character after it.
    static const auto startsWord = [] {
        std::array<bool, 0x80> table{};
        for (const Entry& entry : words)
            table[entry.word[0].unicode()] = true;
        return table;
    }();
    unsigned found = 0;
    const qsizetype size = text.size();
    const char16_t* chars = reinterpret_cast<const char16_t*>(text.data());
    const auto visit = [&](qsizetype at) {
        const char16_t u = chars[at];
        const char16_t c = u < 0x80 ? (u >= 'A' && u <= 'Z' ? char16_t(u + ('a' - 'A')) : u) : foldedForWords(u);
        if (!startsWord[c])
            return;
        if (c == '?')
            found |= QuestionMark;
        else if (c == '@')
            found |= AtSign;
        else if (at + 1 < size) {
            const char16_t next = foldedForWords(chars[at + 1]);
            if (const quint8 index = byFirstPair[size_t(c) << 7 | next]) {
                const Entry& entry = words[index - 1];
                if (!(found & entry.bit) && startsAt(at, entry.word))
                    found |= entry.bit;
            }
        }
    };
    qsizetype at = 0;
#if defined(__SSE2__)
    // Eight places at a time where they and the character after each are
    // ASCII: only the places where a word's first two characters (or a word
    // of one) stand are visited, as no other place can begin a word.
    // The words of one character are the two looked for alone.
    constexpr size_t PairCount = std::size(words) - 2;
    static const auto pairs = [] {
        std::array<std::pair<short, short>, PairCount> firstTwo{};
        size_t count = 0;
        for (const Entry& entry : words)
            if (entry.word.size() > 1 && count < PairCount)
                firstTwo[count++] = {short(entry.word[0].unicode()), short(entry.word[1].unicode())};
        Q_ASSERT(count == PairCount);
        return firstTwo;
    }();
    __m128i firsts[PairCount];
    __m128i seconds[PairCount];
    for (size_t i = 0; i < PairCount; ++i) {
        firsts[i] = _mm_set1_epi16(pairs[i].first);
        seconds[i] = _mm_set1_epi16(pairs[i].second);
    }
    const auto lowered = [](__m128i ascii) {
        const __m128i upper = _mm_and_si128(
            _mm_cmpgt_epi16(ascii, _mm_set1_epi16('A' - 1)), _mm_cmplt_epi16(ascii, _mm_set1_epi16('Z' + 1)));
        return _mm_add_epi16(ascii, _mm_and_si128(upper, _mm_set1_epi16('a' - 'A')));
    };
    for (; at + 8 < size; at += 8) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + at));
        const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + at + 1));
        const __m128i beyondAscii = _mm_and_si128(_mm_or_si128(here, after), _mm_set1_epi16(short(0xFF80)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(beyondAscii, _mm_setzero_si128())) != 0xFFFF) {
            for (qsizetype i = at; i < at + 8; ++i)
                visit(i);
            continue;
        }
        const __m128i c = lowered(here);
        const __m128i next = lowered(after);
        __m128i starts = _mm_or_si128(_mm_cmpeq_epi16(c, _mm_set1_epi16('?')), _mm_cmpeq_epi16(c, _mm_set1_epi16('@')));
        for (size_t i = 0; i < PairCount; ++i)
            starts
                = _mm_or_si128(starts, _mm_and_si128(_mm_cmpeq_epi16(c, firsts[i]), _mm_cmpeq_epi16(next, seconds[i])));
        // Two bits a place.
        for (unsigned mask = unsigned(_mm_movemask_epi8(starts)); mask != 0; mask &= mask - 1) {
            const int bit = qCountTrailingZeroBits(mask);
            visit(at + bit / 2);
            mask &= ~(1u << bit);
        }
    }
#endif
    for (; at < size; ++at)
        visit(at);
    return found;
}

const std::vector<Rewrite>& redactionPatterns()
{
    static const std::vector<Rewrite> patterns = [] {
        const std::tuple<QString, QString, unsigned, unsigned> sources[] = {
            {QStringLiteral("(?s)-----BEGIN [^-]*PRIVATE KEY-----.*?-----END [^-]*PRIVATE KEY-----"),
                QStringLiteral("<redacted>"), PrivateKeyBegin, 0},
            // The response of a Digest header, before the header's rule
            // below takes the word Digest away.
            {QStringLiteral(R"((?i)(\bdigest\s[^\r\n]*?\bresponse\s*=\s*)(?:(")[^"]*"|[^\s"',;]+))"),
                QStringLiteral("\\1\\2<redacted>\\2"), Digest | Response, 0},
            // A header's whole value, whatever scheme words come before the
            // credential ("Bearer Bearer <t>", "Basic <t>").
            {QStringLiteral(
                 R"((?i)\b(authorization["']?\s*[=:]\s*["']?)(?:(?:bearer|basic|digest|token)\s+)*[^\s"',;]+)"),
                QStringLiteral("\\1<redacted>"), Authorization, 0},
            {QStringLiteral(R"((?i)\bBearer(?:\s+Bearer\b)*\s+[^\s"',;]+)"), QStringLiteral("Bearer <redacted>"),
                Bearer, 0},
            {QStringLiteral(R"((https?://[^\s?"'<>]+)\?[^\s"'<>]*)"), QStringLiteral("\\1?<redacted>"),
                QuestionMark | Http, 0},
            {QStringLiteral(R"((?i)(https?://)[^\s/@]+:[^\s/@]+@)"), QStringLiteral("\\1<redacted>@"), AtSign | Http,
                0},
            // Assignments, and JSON or dictionary keys with a quoted value,
            // which keeps its quotes so JSON stays JSON.
            {QStringLiteral(R"((?i)((?:token|secret|password|authorization|api[_-]?key)["']?\s*[=:]\s*))"
                            R"((?:(")(?:[^"\\]|\\.)*"|(')[^']*'|[^\s,;]+))"),
                QStringLiteral("\\1\\2\\3<redacted>\\3\\2"), 0, Token | Secret | Password | Authorization | Api},
            // A cookie header's whole value (a session is as good as a
            // password).
            {QStringLiteral(R"((?i)\b(cookie["']?\s*[=:]\s*)(?:(")(?:[^"\\]|\\.)*"|(')[^']*'|[^\r\n]+))"),
                QStringLiteral("\\1\\2\\3<redacted>\\3\\2"), Cookie, 0},
            // Keys of the common providers and JSON Web Tokens, by their
            // shape wherever they stand.
            {QStringLiteral(R"(\b(?:sk-[A-Za-z0-9_-]{16,}|gh[pousr]_[A-Za-z0-9]{16,}|github_pat_[A-Za-z0-9_]{16,})"
                            R"(|xox[a-z]-[A-Za-z0-9-]{10,}|AKIA[A-Z0-9]{16}(?![A-Za-z0-9]))"
                            R"(|eyJ[A-Za-z0-9_-]+\.eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+))"),
                QStringLiteral("<redacted>"), KeyShape, 0},
        };
        std::vector<Rewrite> compiled;
        for (const auto& [pattern, replacement, all, any] : sources) {
            if (auto expression = makeRegularExpression(pattern))
                compiled.push_back({*expression, replacement, all, any});
        }
        return compiled;
    }();
    return patterns;
}

// Secrets the application itself hands to children, redacted wherever
// they appear, whatever surrounds them.
struct KnownSecrets
{
    QMutex mutex;
    QStringList values;
    // Whether values holds any: most runs hand no secret to a child, and
    // every redaction asks.
    std::atomic<bool> any{false};
};

KnownSecrets& knownSecrets()
{
    static KnownSecrets secrets;
    return secrets;
}

QString withoutKnownSecrets(const QString& text)
{
    KnownSecrets& secrets = knownSecrets();
    if (!secrets.any.load(std::memory_order_acquire))
        return text;
    QMutexLocker lock(&secrets.mutex);
    QString result = text;
    for (const QString& value : std::as_const(secrets.values))
        result.replace(value, QLatin1String(AppLog::RedactionMark));
    return result;
}

const QRegularExpression& secretKeyPattern()
{
    // A cookie is as good as a password.
    static const QRegularExpression pattern(
        QStringLiteral("token|secret|password|authorization|api.?key|private.?key|cookie"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

bool isPayloadPrefix(QStringView prefix)
{
    return prefix == u"ISSUE" || prefix == u"ISSUE_RESOLVED" || prefix == u"DRYRESOLVE" || prefix == u"UPDATEDWRITE";
}

SerialQueue& logQueue()
{
    // What the queued work uses is built first, so it outlives the queue,
    // which drains at exit.
    static const bool ready = (AppLog::logFileURL(), redactionPatterns(), secretKeyPattern(), true);
    Q_UNUSED(ready);
    static SerialQueue queue(QStringLiteral("SorviMusicGUI.AppLog"));
    return queue;
}

// The regular-expression engine refuses ill-formed UTF-16 and then matches
// nothing, which would let a half emoji shield a secret. Matching runs on a
// copy in which every lone surrogate is U+FFFD: same length, same positions.
QString withoutLoneSurrogates(const QString& text)
{
    // Most text holds no surrogate at all: one branch-free pass tells.
    bool surrogates = false;
    for (const QChar c : text)
        surrogates |= (c.unicode() & 0xF800) == 0xD800;
    if (!surrogates)
        return text;
    QString copy;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool paired = c.isHighSurrogate() ? i + 1 < text.size() && text[i + 1].isLowSurrogate()
                                                : !c.isLowSurrogate() || (i > 0 && text[i - 1].isHighSurrogate());
        if (paired)
            continue;
        if (copy.isNull())
            copy = text;
        copy[i] = QChar::ReplacementCharacter;
    }
    return copy.isNull() ? text : copy;
}

bool isSecretKey(const QString& key)
{
    // Every form the pattern takes needs one of these words; other keys are
    // passed without running it.
    if (!(wordsIn(key) & (Token | Secret | Password | Authorization | Key | Cookie)))
        return false;
    return secretKeyPattern().match(withoutLoneSurrogates(key)).hasMatch();
}

// Replaces every match found in matchable at the same place in text (the
// template's \1 to \9 taken from each, empty for a group that took no
// part), keeping the two in step; false when nothing matched.
bool applyRewrite(const Rewrite& rewrite, QString& text, QString& matchable)
{
    QRegularExpressionMatchIterator matches = rewrite.pattern.globalMatch(matchable);
    if (!matches.hasNext())
        return false;
    QString newText;
    QString newMatchable;
    qsizetype done = 0;
    const QString& replacement = rewrite.replacement;
    const bool usesGroups = replacement.contains(QLatin1Char('\\'));
    const auto expand = [&](const QRegularExpressionMatch& match, const QString& source) {
        if (!usesGroups)
            return replacement;
        QString result;
        for (qsizetype i = 0; i < replacement.size(); ++i) {
            const QChar c = replacement[i];
            if (c == u'\\' && i + 1 < replacement.size() && replacement[i + 1] >= u'1' && replacement[i + 1] <= u'9') {
                const int group = replacement[++i].unicode() - u'0';
                if (match.capturedStart(group) >= 0)
                    result += QStringView(source).mid(match.capturedStart(group), match.capturedLength(group));
            } else {
                result += c;
            }
        }
        return result;
    };
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        newText += QStringView(text).mid(done, match.capturedStart() - done);
        newMatchable += QStringView(matchable).mid(done, match.capturedStart() - done);
        newText += expand(match, text);
        newMatchable += expand(match, matchable);
        done = match.capturedEnd();
    }
    newText += QStringView(text).mid(done);
    newMatchable += QStringView(matchable).mid(done);
    text = std::move(newText);
    matchable = std::move(newMatchable);
    return true;
}

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

std::optional<QString> redactPayloadLine(const QString& text)
{
    const qsizetype bar = text.indexOf(QLatin1Char('|'));
    if (bar < 0 || !isPayloadPrefix(QStringView(text).left(bar)))
        return std::nullopt;
    const QByteArray encoded = text.mid(bar + 1).toUtf8();
    // Strict standard base64: whole quads, nothing outside the alphabet.
    if (encoded.size() % 4 != 0)
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError || document.isNull())
        return std::nullopt;
    const QJsonValue root = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    const QJsonValue redacted = AppLog::redactJSONValue(root);
    const QJsonDocument output
        = redacted.isObject() ? QJsonDocument(redacted.toObject()) : QJsonDocument(redacted.toArray());
    return text.left(bar + 1) + QString::fromLatin1(output.toJson(QJsonDocument::Compact).toBase64());
}

// A diagnostic event is redacted as the JSON it is (every string value
// redacted, the value of a secret-named key replaced), so it stays one JSON
// object whatever its fields hold: the rewrites run over the whole line
// could eat a closing quote or brace.
std::optional<QString> redactDiagnosticLine(const QString& text)
{
    const QLatin1String prefix(AppLog::DiagnosticPrefix);
    if (!text.startsWith(prefix))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QStringView(text).mid(prefix.size()).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject redacted = AppLog::redactJSONValue(document.object()).toObject();
    return prefix + QString::fromUtf8(QJsonDocument(redacted).toJson(QJsonDocument::Compact));
}

void appendNow(const QString& message, const QDateTime& loggedAt)
{
    const QString stamp = loggedAt.toUTC().toString(Qt::ISODateWithMs);
    const QString redacted = AppLog::redact(message);
    QString lines;
    lines.reserve(redacted.size() + 32);
    qsizetype start = 0;
    for (qsizetype i = 0; i <= redacted.size(); ++i) {
        if (i == redacted.size() || isLineBreak(redacted[i])) {
            lines += QLatin1Char('[');
            lines += stamp;
            lines += QStringLiteral("] ");
            lines += QStringView(redacted).mid(start, i - start);
            lines += QLatin1Char('\n');
            start = i + 1;
        }
    }
    QStringEncoder encoder(QStringConverter::Utf8);
    const QByteArray bytes = encoder.encode(lines);
    if (encoder.hasError())
        return;

    QFile file(AppLog::logFileURL());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "[Sorvi] AppLog write failed: %s\n", qPrintable(file.errorString()));
        return;
    }
}

} // namespace

std::optional<QRegularExpression> makeRegularExpression(
    const QString& pattern, QRegularExpression::PatternOptions options, QString* error)
{
    QRegularExpression expression(pattern, options | QRegularExpression::UseUnicodePropertiesOption);
    if (!expression.isValid()) {
        if (error)
            *error = expression.errorString();
        return std::nullopt;
    }
    return expression;
}

void AppLog::write(const QString& message)
{
    // The time is taken here, on the caller's thread: the line carries when it
    // was logged, and the queue never reads a clock its caller may replace.
    logQueue().async([message, loggedAt = platform::clock().now()] { appendNow(message, loggedAt); });
}

void AppLog::diagnostic(const QString& event, const QString& operationId, const QJsonObject& fields)
{
    QJsonObject object = fields;
    object.insert(QStringLiteral("schema"), 1);
    object.insert(QStringLiteral("event"), event);
    object.insert(QStringLiteral("operation_id"), operationId);
    const QJsonObject redacted = redactJSONValue(object).toObject();
    // QJsonObject keeps its keys sorted, so compact output has sorted keys.
    const QByteArray json = QJsonDocument(redacted).toJson(QJsonDocument::Compact);
    write(QLatin1String(DiagnosticPrefix) + QString::fromUtf8(json));
}

void AppLog::addSecret(const QString& value)
{
    // Short values would blank out ordinary words.
    if (value.size() < MinimumSecretLength)
        return;
    KnownSecrets& secrets = knownSecrets();
    QMutexLocker lock(&secrets.mutex);
    if (secrets.values.contains(value))
        return;
    secrets.values.append(value);
    if (secrets.values.size() > KnownSecretLimit)
        secrets.values.removeFirst();
    secrets.any.store(true, std::memory_order_release);
}

QString AppLog::redact(const QString& text)
{
    if (auto payload = redactPayloadLine(text))
        return *payload;
    if (auto diagnostic = redactDiagnosticLine(text))
        return *diagnostic;
    QString result = withoutKnownSecrets(text);
    // A lone surrogate folds to no word character, as U+FFFD does: the
    // text holds the words of its matchable copy, which is only made when
    // a pattern may match.
    unsigned words = wordsIn(result);
    const auto& patterns = redactionPatterns();
    if (std::none_of(patterns.begin(), patterns.end(), [words](const Rewrite& r) { return r.mayMatch(words); }))
        return result;
    QString matchable = withoutLoneSurrogates(result);
    for (const Rewrite& rewrite : patterns) {
        // Each looks for its words in the text as the earlier ones left it.
        if (rewrite.mayMatch(words) && applyRewrite(rewrite, result, matchable))
            words = wordsIn(matchable);
    }
    return result;
}

QJsonValue AppLog::redactJSONValue(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Object: {
        // Only what changes is written back: an untouched object is
        // returned as it came, without a copy.
        const QJsonObject source = value.toObject();
        QJsonObject object = source;
        for (auto it = source.constBegin(); it != source.constEnd(); ++it) {
            const QJsonValue original = it.value();
            const QJsonValue redacted
                = isSecretKey(it.key()) ? QJsonValue(QString::fromLatin1(RedactionMark)) : redactJSONValue(original);
            if (redacted != original)
                object.insert(it.key(), redacted);
        }
        return object;
    }
    case QJsonValue::Array: {
        QJsonArray array;
        for (const QJsonValue& element : value.toArray())
            array.append(redactJSONValue(element));
        return array;
    }
    case QJsonValue::String:
        return redact(value.toString());
    default:
        return value;
    }
}

QString AppLog::logFileURL()
{
    static const QString path = [] {
        const QString folder = appSupportDirectory() + QStringLiteral("/Logs");
        QDir().mkpath(folder);
        return folder + QStringLiteral("/app.log");
    }();
    return path;
}

void AppLog::flush() { logQueue().drain(); }

} // namespace sorvi
