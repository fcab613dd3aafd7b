#pragma once
// Calls of the CollectiveAccess web services (Auth, Find, Item) and their French messages.
#include "ca/types.h"
#include "platform/storejson.h"

#include <QCoroTask>
#include <QDate>

#include <functional>
#include <optional>

class Transport;
class TransportError;
class RequestStop;
struct HttpRequest;
struct HttpResponse;

namespace ca {

// The instance URL without its trailing "/" characters.
QString trimBaseUrl(const QString &baseUrl);

// A failure in which the server refused nothing: no connection, a time limit, a 5xx status.
// Worth trying again later; anything else (4xx, a value not kept, an unreadable answer) is the
// server's answer to this request.
bool isConnectionFailure(std::exception_ptr failure);
// Percent-encodes as a URI component (only A-Z a-z 0-9 - _ . ! ~ * ' ( ) stay).
QString encodeUriComponent(const QString &text);

// Logs in with Basic credentials (UTF-8) and finds the service base (1.x or 2.x paths).
// stop, when given, is carried by every request of the session (and of lanes opened from it).
QCoro::Task<CaSession> login(Transport &transport, ConnectionSettings settings,
                             std::shared_ptr<RequestStop> stop = {});
// Ends the session's token on the server; never raises (an unanswered logout only leaves the
// token to expire).
QCoro::Task<void> logout(Transport &transport, const CaSession &session);

// Sends request with the session's token appended to its URL. A 401 means the server ended the
// token: one new login (which renews session.token) and the same request once more.
QCoro::Task<HttpResponse> sendWithToken(Transport &transport, const CaSession &session, HttpRequest request);

// The French message for a request that got no usable answer; request names it as
// parseAnswer's does ("la recherche « campagne »"). A plain failure gives fallback.
QString transportFailureMessage(const TransportError &failure, const QString &request, const QString &fallback);

// The JSON of a server answer; a body that is not JSON raises a CaError saying which request
// ("la lecture de l'occurrence 12") got an unreadable answer.
// thinnings: members left out of the value built (see storejson::parseInOrder).
Json parseAnswer(const HttpResponse &response, const QString &request,
                 const std::vector<storejson::Thinning> &thinnings = {});

QCoro::Task<std::vector<OccurrenceHit>> findOccurrencesByType(Transport &, const CaSession &, QString typeCode);
// The same search's hits' ids alone, as the server gives them: a collection's every fiche,
// without a text per hit.
QCoro::Task<std::vector<double>> findOccurrenceIdsByType(Transport &, const CaSession &, QString typeCode);
// The query of the occurrences of the type modified on the server's days from..to.
QString modifiedQuery(const QString &typeCode, QDate from, QDate to);
// Occurrences of the type modified on the server's days from..to (whole days, both included).
QCoro::Task<std::vector<OccurrenceHit>> findModifiedOccurrences(Transport &, const CaSession &, QString typeCode,
                                                                QDate from, QDate to);
// A page of the occurrences query finds (from start, at most limit), each hit with the values
// that make its item answer (the elements of codes, related occurrences and objects), read
// through the find service's bundles: one request for many records. With use, each hit is handed
// to it where the answer is read (on a worker for a large page: use must then touch nothing the
// UI thread uses) instead of being kept in the page. answered, when given, is called as soon as
// the answer has arrived (the session is free again), before it is read.
QCoro::Task<BundlePage> findOccurrencePage(Transport &, const CaSession &, QString query,
                                           std::vector<std::string> codes, qint64 start, qint64 limit,
                                           std::function<void(BundleHit &&)> use = {},
                                           std::function<void()> answered = {});
// The element codes the server binds to occurrences of this type (model service).
QCoro::Task<std::vector<std::string>> findElementCodes(Transport &, const CaSession &, QString typeCode);
QCoro::Task<ItemAnswer> getOccurrence(Transport &, const CaSession &, qint64 id);
// Reads an occurrence and hands its answer to use where it was read: on a worker when the answer
// is large (use must then touch nothing the UI thread uses), so that neither reading, converting
// nor freeing a campaign of a thousand fiches holds up the window. Its related rows hold only
// the members parseRelated reads (relatedRowsThinning).
QCoro::Task<void> readOccurrence(Transport &, const CaSession &, qint64 id, std::function<void(ItemAnswer &&)> use);
// The occurrence turned into T by convert, run as readOccurrence runs use.
template<typename T>
QCoro::Task<T> getOccurrenceAs(Transport &transport, const CaSession &session, qint64 id,
                               std::function<T(ItemAnswer &&)> convert)
{
    std::optional<T> out;
    // Named before the co_await: g++ 12 destroys a capturing lambda written inside one twice.
    std::function<void(ItemAnswer &&)> use = [&out, convert = std::move(convert)](ItemAnswer &&answer) {
        out.emplace(convert(std::move(answer)));
    };
    co_await readOccurrence(transport, session, id, std::move(use));
    co_return std::move(*out);
}
QCoro::Task<EditAttributes> getOccurrenceForEdit(Transport &, const CaSession &, qint64 id);
// values: code -> array of rows; an empty object sends nothing.
QCoro::Task<void> putOccurrenceAttributes(Transport &, const CaSession &, qint64 id, Json values);
// Creates an occurrence from a record in the server's create shape (intrinsic_fields,
// preferred_labels, attributes, related); the new record's id.
QCoro::Task<qint64> createOccurrence(Transport &, const CaSession &, Json record);
// The items of a list by id: "list_id:N", then the "ca_list_items.list_id:N" form of 2.x servers.
QCoro::Task<std::vector<ListOption>> findListItems(Transport &, const CaSession &, qint64 listId);
// The items of the list that has this code in the server's installation profile; none when no
// list has it.
QCoro::Task<std::vector<ListOption>> findListItemsByCode(Transport &, const CaSession &, QString code);

QCoro::Task<ObjectSummary> getObject(Transport &, const CaSession &, qint64 id);
// nullopt when the server answers with a non-success status; transport failures pass through.
// scope: the configured server's address (a URL outside it is refused by the transport).
QCoro::Task<std::optional<QByteArray>> fetchAsDataUrl(Transport &, QString url, QString mediaType, QString scope = {});

} // namespace ca
