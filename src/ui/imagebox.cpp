#include "ui/imagebox.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>

QImage decodeDataUrl(const QByteArray &dataUrl)
{
    if (!dataUrl.startsWith("data:"))
        return {};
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
    m_source = source;
    m_image = {};
    if (source.startsWith(QLatin1String("data:"))) {
        m_image = decodeDataUrl(source.toLatin1());
        update();
        emit loaded();
        return;
    }
    if (source.startsWith(QLatin1String("http://")) || source.startsWith(QLatin1String("https://"))) {
        if (!m_network)
            m_network = new QNetworkAccessManager(this);
        QNetworkReply *reply = m_network->get(QNetworkRequest(QUrl(source)));
        const QString wanted = source;
        connect(reply, &QNetworkReply::finished, this, [this, reply, wanted] {
            reply->deleteLater();
            if (wanted != m_source)
                return;
            if (reply->error() == QNetworkReply::NoError)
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
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath clip;
    clip.addRoundedRect(outer, m_radius, m_radius);
    if (m_fit == Fit::Cover) {
        p.fillPath(clip, Qt::white);
        if (!m_image.isNull()) {
            // Cropped to fill.
            QSize s = m_image.size();
            s.scale(size(), Qt::KeepAspectRatioByExpanding);
            const QRect target(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
            p.save();
            p.setClipPath(clip);
            p.drawImage(target, m_image);
            p.restore();
        }
        if (m_bordered) {
            p.setPen(QPen(m_hover ? m_hoverBorder : m_border, 1));
            p.drawPath(clip);
        }
    } else if (!m_image.isNull()) {
        p.drawImage(imageRect(), m_image);
    }
}
