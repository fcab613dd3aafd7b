#pragma once
// Calls of the CollectiveAccess web services (Auth, Find, Item) and their French messages.
#include "ca/types.h"

#include <QCoroTask>

class Transport;

namespace ca {

// The instance URL without its trailing "/" characters.
QString trimBaseUrl(const QString &baseUrl);
// Percent-encodes as a URI component (only A-Z a-z 0-9 - _ . ! ~ * ' ( ) stay).
QString encodeUriComponent(const QString &text);

// Logs in with Basic credentials (UTF-8) and finds the service base (1.x or 2.x paths).
QCoro::Task<CaSession> login(Transport &transport, ConnectionSettings settings);

QCoro::Task<std::vector<OccurrenceHit>> findOccurrencesByType(Transport &, const CaSession &, QString typeCode);
QCoro::Task<ItemAnswer> getOccurrence(Transport &, const CaSession &, qint64 id);
QCoro::Task<EditAttributes> getOccurrenceForEdit(Transport &, const CaSession &, qint64 id);
// values: code -> array of rows; an empty object sends nothing.
QCoro::Task<void> putOccurrenceAttributes(Transport &, const CaSession &, qint64 id, Json values);
QCoro::Task<std::vector<ListOption>> findListItems(Transport &, const CaSession &, qint64 listId);

QCoro::Task<ObjectSummary> getObject(Transport &, const CaSession &, qint64 id);
// nullopt when the server answers with a non-success status; transport failures pass through.
QCoro::Task<std::optional<QByteArray>> fetchAsDataUrl(Transport &, QString url, QString mediaType);

} // namespace ca
