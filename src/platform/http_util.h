#pragma once
// Small pieces of HTTP shared by the transport and the cookie jar.
#include <QByteArray>
#include <QString>

// The standard reason phrase of an HTTP status code (IANA registry), "" when it has none.
QString reasonPhrase(int status);

// The statuses whose answers never carry a body.
bool statusHasNoBody(int status);
