/*
 * Paints up to three rows of small pictures and moves a highlight across them, fading each tile to
 * its new brightness. After one initial delay a slow timer advances the highlight; retarget then
 * starts the fades, and a fast timer repaints until all have settled. Brightness is worked out
 * from a shared clock at paint time, so late frames do not stretch a fade. Measuring and painting
 * take their tile widths from the same decoded image cache.
 */
#include "ui/mosaic.h"

#include "ui/dashboardmodel.h"

#include <QPainter>
#include <algorithm>

namespace {
constexpr int kTileHeight = 56;
constexpr int kGap = 3;
constexpr int kBand = 10;
// Exactly three full rows: 2 * 10 for the bands, 3 * 56 for the tiles and 2 * 3 for the gaps.
constexpr int kMaxHeight = 194;
constexpr int kFadeMs = 480;
}

Mosaic::Mosaic(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("mosaic"));
    // Decoration only: not focusable, hidden from assistive tools.
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QString());
    // Promises Qt that every pixel gets painted, so paintEvent must fill the whole background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_clock.start();
    m_delay.setSingleShot(true);
    m_delay.setInterval(3000);
    m_tick.setInterval(400);
    m_frame.setInterval(16);
    // The highlight first moves 400 ms after the delay ends, 3.4 s after construction.
    connect(&m_delay, &QTimer::timeout, this, [this] { m_tick.start(); });
    connect(&m_tick, &QTimer::timeout, this, &Mosaic::tick);
    connect(&m_frame, &QTimer::timeout, this, &Mosaic::stepFades);
    m_delay.start();
}

void Mosaic::setThumbnails(const std::vector<DataUrl> &dataUrls)
{
    const std::vector<int> sources = mosaicTileSources(int(dataUrls.size()));
    std::vector<DataUrl> kept;
    kept.reserve(std::min<size_t>(dataUrls.size(), kMosaicTileCount));
    for (size_t i = 0; i < dataUrls.size() && i < size_t(kMosaicTileCount); ++i)
        kept.push_back(dataUrls[i]);
    // The same thumbnails again leave the highlight and running fades undisturbed.
    if (kept == m_sources && m_tiles.size() == sources.size())
        return;
    m_sources = std::move(kept);
    const size_t before = m_tiles.size();
    m_tiles.resize(sources.size());
    for (size_t k = 0; k < sources.size(); ++k) {
        m_tiles[k].source = sources[k];
        // Added tiles start settled at their target, while existing ones keep their fade.
        if (k >= before)
            m_tiles[k] = Tile{sources[k], targetBrightness(int(k)), targetBrightness(int(k)), -1};
    }
    if (m_tiles.empty())
        m_highlight = 0;
    else
        m_highlight %= int(m_tiles.size());
    retarget();
    updateGeometry();
    update();
}

double Mosaic::targetBrightness(int tile) const
{
    return tileBrightness(tile, int(m_tiles.size()), m_highlight);
}

double Mosaic::currentBrightness(int tile) const
{
    const Tile &t = m_tiles.at(tile);
    if (t.fadeStart < 0)
        return t.to;
    // Linear over 480 ms: from 1.0 to 1.4, after 120 ms, f is 0.25 and the result 1.1.
    const double f = std::clamp(double(m_clock.elapsed() - t.fadeStart) / kFadeMs, 0.0, 1.0);
    return t.from + (t.to - t.from) * f;
}

void Mosaic::tick()
{
    if (m_tiles.empty())
        return;
    m_highlight = (m_highlight + 1) % int(m_tiles.size());
    retarget();
}

void Mosaic::retarget()
{
    const qint64 now = m_clock.elapsed();
    bool fading = false;
    for (int k = 0; k < int(m_tiles.size()); ++k) {
        Tile &t = m_tiles[k];
        const double target = targetBrightness(k);
        if (target != t.to) {
            // Starts from the brightness shown now, so a target that changes in mid-fade causes no
            // jump. It must be read before the end value and start time are overwritten.
            t.from = currentBrightness(k);
            t.to = target;
            t.fadeStart = now;
        }
        fading = fading || t.fadeStart >= 0;
    }
    if (fading && !m_frame.isActive())
        m_frame.start();
    update();
}

void Mosaic::stepFades()
{
    const qint64 now = m_clock.elapsed();
    bool fading = false;
    for (Tile &t : m_tiles) {
        if (t.fadeStart >= 0 && now - t.fadeStart >= kFadeMs)
            t.fadeStart = -1;
        fading = fading || t.fadeStart >= 0;
    }
    if (!fading)
        m_frame.stop();
    // Also needed after the timer stops, to draw the final brightness.
    update();
}

QImage Mosaic::image(int source) const
{
    const DataUrl &source_ = m_sources.at(source);
    // A kept thumbnail is known by its file's name: its text is read only to be decoded.
    const QByteArray key = source_.held() ? source_.text() : source_.fileName();
    auto it = m_decoded.constFind(key);
    if (it != m_decoded.constEnd())
        return *it;
    // Text already read as the key is not read a second time.
    const QByteArray url = source_.held() ? key : source_.text();
    QImage img;
    const int comma = url.indexOf(',');
    if (comma > 0)
        img.loadFromData(QByteArray::fromBase64(url.mid(comma + 1)));
    // Cached 112 px high, twice the tile height, whatever the size of the original.
    if (!img.isNull())
        img = img.scaledToHeight(kTileHeight * 2, Qt::SmoothTransformation);
    // Failed decodes are stored too, as null images, so they are not retried at every paint.
    m_decoded.insert(key, img);
    return img;
}

int Mosaic::tileWidth(int source) const
{
    const QImage img = image(source);
    if (img.isNull() || img.height() == 0)
        return kTileHeight;
    // A 168x112 image becomes 84 px wide. The floor of 8 keeps very narrow images visible.
    return std::max(8, int(std::lround(double(img.width()) * kTileHeight / img.height())));
}

int Mosaic::heightForWidth(int width) const
{
    if (m_tiles.empty())
        return 0;
    int rows = 1, x = 0;
    for (const Tile &t : m_tiles) {
        const int w = tileWidth(t.source);
        // The same wrapping rule as in paintEvent; change both together or the height will not
        // suit the rows drawn. A tile wider than the widget still gets a row.
        if (x > 0 && x + w > width) {
            ++rows;
            x = 0;
        }
        x += w + kGap;
        // Further rows cannot change the result, so the remaining images need not be decoded here.
        if (rows > 3)
            break;
    }
    rows = std::min(rows, 3);
    return std::min(kMaxHeight, 2 * kBand + rows * kTileHeight + (rows - 1) * kGap);
}

QSize Mosaic::sizeHint() const
{
    return QSize(400, m_tiles.empty() ? 0 : kMaxHeight);
}

void Mosaic::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    int x = 0, y = kBand;
    const int bottom = height() - kBand;
    for (int k = 0; k < int(m_tiles.size()); ++k) {
        const Tile &t = m_tiles[k];
        const int w = tileWidth(t.source);
        if (x > 0 && x + w > width()) {
            x = 0;
            y += kTileHeight + kGap;
        }
        // Only whole rows are drawn; the first that would enter the bottom band ends the painting.
        if (y + kTileHeight > bottom)
            break;
        const QRect r(x, y, w, kTileHeight);
        const QImage img = image(t.source);
        if (img.isNull()) {
            p.fillRect(r, QColor(0xe2, 0xe5, 0xea));
        } else {
            p.drawImage(r, img);
            const double b = currentBrightness(k);
            if (b > 1.0) {
                // Adding the image to itself scales every channel by b, clipped at white.
                p.save();
                p.setCompositionMode(QPainter::CompositionMode_Plus);
                // A brightness of 1.3 adds the second copy at 0.3 opacity, so a channel of 100
                // becomes about 130. The cap means values above 2 look like 2.
                p.setOpacity(std::min(1.0, b - 1.0));
                p.drawImage(r, img);
                p.restore();
            }
        }
        x += w + kGap;
    }
}
