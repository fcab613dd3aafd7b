#pragma once
// What the web-service client builds out of server answers.
#include "platform/imagefile.h"
#include "platform/json.h"
#include "settings/settings.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

// The failure of a server call: a French message shown verbatim, and the HTTP status when it
// came from a non-success status. what() is the message (UTF-8).
class CaError : public std::runtime_error {
public:
    explicit CaError(const QString &message, std::optional<int> status = std::nullopt)
        : std::runtime_error(message.toStdString()), m_message(message), m_status(status) {}
    const QString &message() const { return m_message; }
    std::optional<int> status() const { return m_status; }
    // The request got no answer at all (no connection, time limit): the server refused nothing.
    bool unanswered() const { return m_unanswered; }
    static CaError unansweredRequest(const QString &message)
    {
        CaError e(message);
        e.m_unanswered = true;
        return e;
    }

private:
    QString m_message;
    std::optional<int> m_status;
    bool m_unanswered = false;
};

// An answer whose member has the wrong shape (such as "results" that is not an array): not a
// CaError, so it carries no French message or status, only its text.
class AnswerShapeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One server operation's login: the settings copy it was made with, the token, and the
// service base found at login ("/service.php" on 1.x servers, "/service.php/json" on 2.x).
// One token serves one request at a time (a server may end a token used by two requests at
// once): work that runs in parallel takes one session per lane.
class RequestStop;

struct CaSession {
    ConnectionSettings settings;
    // Renewed in place when the server ends it in the middle of an operation.
    mutable QString token;
    QString servicePath = QStringLiteral("/service.php");
    // Stops every request of the operation at once (the user's « Arrêter »); none: runs on.
    std::shared_ptr<RequestStop> stop;
};

using ItemAnswer = Json;      // default-format Item answer
using EditAttributes = Json;  // code -> array of value rows
using AttributeMap = Json;    // code -> array of AttributeValue (object, in order)

struct OccurrenceHit {
    double id = 0;            // "as a number": may be NaN
    QString idno;
    QString label;
};

// One hit of a find with bundles: its id, and the record as an item read gives it when the hit's
// values could be read that way.
struct BundleHit {
    double id = 0;            // "as a number": may be NaN
    std::optional<Json> answer;
};

struct BundlePage {
    double total = 0;         // hits of the whole query, NaN when not given
    std::vector<BundleHit> hits;  // empty when they were handed over as they were read
    std::size_t readable = 0;     // hits read as an item answer
};

struct ListOption {
    double id = 0;
    QString idno;
    QString label;
    bool operator==(const ListOption &) const = default;
};

// A server list as the program knows it: its code in the installation profile, by which any
// server is asked for it, and the id it had on the server the form was first built for, which
// is the key its items are cached under and the id asked for when no list has the code.
struct ListRef {
    qint64 id = 0;
    QString code;
    bool operator==(const ListRef &) const = default;
};

struct RelatedRecord {
    double id = 0;
    QString label;
    std::optional<QString> idno;
    std::optional<double> typeId;
    std::optional<QString> relationshipTypename;
    std::optional<QString> relationshipTypeCode;
    bool operator==(const RelatedRecord &) const = default;
};

struct RelatedSet {
    std::vector<RelatedRecord> occurrences;
    std::vector<RelatedRecord> objects;
    bool operator==(const RelatedSet &) const = default;
};

struct MediaItem {
    std::optional<QString> thumbUrl;
    QString fullUrl;
    std::optional<DataUrl> thumbDataUrl;   // "data:<type>;base64,…" (ASCII)
    bool isPrimary = false;
};

struct ObjectSummary {
    double id = 0;
    std::optional<QString> idno;
    QString label;
    AttributeMap attributes = Json::object();
    std::optional<QString> thumbUrl;
    std::optional<DataUrl> thumbDataUrl;
    // Absent only in records read back from an older cache file; getObject always fills it.
    std::optional<std::vector<MediaItem>> media = std::vector<MediaItem>{};
};
