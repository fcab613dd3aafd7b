/*
 * Decodes a data URL on the spot or fetches an http(s) image in the background, then paints it
 * cropped into a rounded frame or whole and centred. A new source first clears the old image and
 * failure text. A download remembers the source it was started for, and its answer is dropped when
 * the widget has moved on to another. The limits are copied when a download starts, so changing
 * them affects later downloads only.
 */
#include "ui/imagebox.h"

#include "platform/failuretexts.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

QImage decodeDataUrl(const QByteArray &dataUrl)
{
    if (!dataUrl.startsWith("data:"))
        return {};
    // The payload starts after the first comma: in "data:image/png;base64,AAAA" the comma is at
    // index 21, so decoding begins at 22.
    const int comma = dataUrl.indexOf(',');
    if (comma < 0)
        return {};
    QImage img;
    // The declared media type need not match the bytes: decode from the bytes themselves.
    img.loadFromData(QByteArray::fromBase64(dataUrl.mid(comma + 1)));
    return img;
}

ImageBox::ImageBox(QSize size, int radius, Fit fit, QWidget *parent)
    : QWidget(parent), m_size(size), m_radius(radius), m_fit(fit)
{
    // Cover crops to a frame of fixed size; Contain stays resizable and offers the size only as
    // its hint.
    if (fit == Fit::Cover)
        setFixedSize(size);
}

void ImageBox::setBordered(bool bordered, const QColor &colour, const QColor &hoverColour)
{
    m_bordered = bordered;
    m_border = colour;
    m_hoverBorder = hoverColour;
    update();
}

void ImageBox::setSource(const QString &source)
{
    if (source == m_source)
        return;
    // Stored before any request starts, because the finished handler compares against it.
    m_source = source;
    m_image = {};
    m_failure.clear();
    if (source.startsWith(QLatin1String("data:"))) {
        m_image = decodeDataUrl(source.toLatin1());
        update();
        // Emitted before setSource returns, and also when decoding failed, so a listener must be
        // connected beforehand and check hasImage().
        emit loaded();
        return;
    }
    if (source.startsWith(QLatin1String("http://")) || source.startsWith(QLatin1String("https://"))) {
        if (!m_network)
            m_network = new QNetworkAccessManager(this);
        QNetworkReply *reply = m_network->get(QNetworkRequest(QUrl(source)));
        const QString wanted = source;
        // The same bounds as the transport's media downloads: a server that sends without end
        // or a byte at a time must not fill the memory or keep the photo loading for ever.
        // A stopped reply finishes with an error, reported below.
        const AnswerLimits limits = m_limits;
        // Shared by the handlers below, which run after setSource has returned. The first reason
        // wins.
        auto stoppedBy = std::make_shared<QString>();
        const auto stop = [reply, stoppedBy](const QString &why) {
            if (stoppedBy->isEmpty()) {
                *stoppedBy = why;
                // The reason is stored before this call because aborting emits finished, whose
                // handler reads it.
                reply->abort();
            }
        };
        const QString tooLarge = failuretext::answerTooLarge(QStringLiteral("la demande de la photo"),
                                                             failuretext::byteSize(limits.maxBodyBytes));
        connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, stop, tooLarge, limits] {
            // A missing length header converts to 0 and passes; the two byte counts below then
            // apply the limit.
            if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > limits.maxBodyBytes)
                stop(tooLarge);
        });
        // Counted as received, whether or not the reply has handed the bytes on yet.
        connect(reply, &QNetworkReply::downloadProgress, reply, [stop, tooLarge, limits](qint64 received, qint64) {
            if (received > limits.maxBodyBytes)
                stop(tooLarge);
        });
        connect(reply, &QNetworkReply::readyRead, reply, [reply, stop, tooLarge, limits] {
            if (reply->bytesAvailable() > limits.maxBodyBytes)
                stop(tooLarge);
        });
        // Bounds the whole download, not the pauses in it; zero turns it off. With the reply as
        // context, the timer cannot fire once the reply is deleted.
        if (limits.timeLimit.count() > 0)
            QTimer::singleShot(limits.timeLimit, reply, [stop] { stop(failuretext::answerTooSlow(QStringLiteral("la demande de la photo"))); });
        connect(reply, &QNetworkReply::finished, this, [this, reply, wanted, stoppedBy] {
            // Comes before the early return so that outdated replies are freed too.
            reply->deleteLater();
            if (wanted != m_source)
                return;
            // Only our own stops leave a text here; another network error leaves both the text and
            // the image empty.
            m_failure = *stoppedBy;
            if (m_failure.isEmpty() && reply->error() == QNetworkReply::NoError)
                m_image.loadFromData(reply->readAll());
            update();
            emit loaded();
        });
    }
    update();
}

QRect ImageBox::imageRect() const
{
    if (m_image.isNull())
        return {};
    QSize s = m_image.size();
    s.scale(size(), Qt::KeepAspectRatio);
    // Contain never enlarges. In a 400x400 widget a 100x50 image would scale to 400x200, so it
    // keeps 100x50 and sits at (150, 175).
    if (m_fit == Fit::Contain && (m_image.width() < s.width()))
        s = m_image.size().boundedTo(size());
    return QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
}

void ImageBox::enterEvent(QEnterEvent *e)
{
    m_hover = true;
    update();
    QWidget::enterEvent(e);
}

void ImageBox::leaveEvent(QEvent *e)
{
    m_hover = false;
    update();
    QWidget::leaveEvent(e);
}

void ImageBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The half-pixel inset puts the centre of the 1 px border on pixel centres, so it is drawn
    // sharp and inside the widget.
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath clip;
    clip.addRoundedRect(outer, m_radius, m_radius);
    if (m_fit == Fit::Cover) {
        p.fillPath(clip, Qt::white);
        if (!m_image.isNull()) {
            // Cropped to fill.
            QSize s = m_image.size();
            s.scale(size(), Qt::KeepAspectRatioByExpanding);
            // A 300x200 image in a 100x100 frame scales to 150x100 and starts at x = -25, so the
            // clip cuts 25 px from each side.
            const QRect target(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
            p.save();
            p.setClipPath(clip);
            p.drawImage(target, m_image);
            p.restore();
        }
        // Drawn after the image, which would otherwise cover it.
        if (m_bordered) {
            p.setPen(QPen(m_hover ? m_hoverBorder : m_border, 1));
            p.drawPath(clip);
        }
    } else if (!m_image.isNull()) {
        p.drawImage(imageRect(), m_image);
    }
}
