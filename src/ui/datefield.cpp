/*
 * Edits a date as text, checks it and offers a month calendar to pick a day from. DateField keeps
 * its line edit as the only store of the value: a change of the text runs checkText(), which shows
 * or hides an explanation, and then emits update(), unless setText() made the change.
 * toggleCalendar() lays a CalendarBackdrop and a CalendarPopup over the window. The popup draws
 * the month held by the field, and a click on a day goes to the field's pickDay(), which writes
 * the text and closes both.
 */
#include "ui/datefield.h"

#include "ca/terms.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QDate>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

std::optional<DayMonthYear> parseDateText(const QString &text)
{
    // No end anchor: what follows the date is ignored, so "15/03/2021 - 20/03/2021" gives the
    // first date. A month or a year alone gives no value.
    static const QRegularExpression re(QStringLiteral("^(\\d{1,2})/(\\d{1,2})/(\\d{4})"));
    const auto m = re.match(ca::trimmed(text));
    if (!m.hasMatch())
        return std::nullopt;
    DayMonthYear d{m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()};
    // The month must be sound because it later indexes the month names. The day is not tested
    // here: 31/02/2021 opens the calendar on February with no day marked.
    if (d.month < 1 || d.month > 12)
        return std::nullopt;
    return d;
}

QString dateTextProblem(const QString &text)
{
    const QString trimmed = ca::trimmed(text);
    if (trimmed.isEmpty())
        return {};
    static const QRegularExpression dmy(QStringLiteral("^(\\d{1,2})/(\\d{1,2})/(\\d{1,4})$"));
    static const QRegularExpression my(QStringLiteral("^(\\d{1,2})/(\\d{1,4})$"));
    static const QRegularExpression y(QStringLiteral("^\\d{1,4}$"));
    const QString form = QStringLiteral("Date non reconnue : écrivez JJ/MM/AAAA (par exemple 15/03/2021), MM/AAAA, "
                                        "AAAA, ou deux dates séparées par « - ».");
    // A period is two dates joined by " - ", as the form shows the server's ranges.
    const QStringList pieces = trimmed.split(QRegularExpression(QStringLiteral("\\s+-\\s+")));
    // The dash needs blanks on both sides: "2019 - 2021" gives two pieces and passes, "2019-2021"
    // stays one piece that fits no pattern and is refused.
    if (pieces.size() > 2)
        return form;
    for (const QString &raw : pieces) {
        const QString piece = raw.trimmed();
        if (const auto m = dmy.match(piece); m.hasMatch()) {
            const int day = m.captured(1).toInt(), month = m.captured(2).toInt(), year = m.captured(3).toInt();
            if (month < 1 || month > 12)
                return QStringLiteral("Le mois %1 n’existe pas (%2) : écrivez JJ/MM/AAAA.").arg(m.captured(2), piece);
            // The year is tested first since QDate has no year 0; for the same reason the message
            // counts the days of year 1 instead. 29/02/2020 passes, 29/02/2021 is told that the
            // month has only 28 days.
            if (year < 1 || day < 1 || day > daysInMonth(year, month))
                return QStringLiteral("Le %1 n’existe pas : le mois n’a que %2 jours.").arg(piece).arg(daysInMonth(std::max(year, 1), month));
        } else if (const auto m = my.match(piece); m.hasMatch()) {
            const int month = m.captured(1).toInt();
            if (month < 1 || month > 12)
                return QStringLiteral("Le mois %1 n’existe pas (%2) : écrivez MM/AAAA.").arg(m.captured(1), piece);
        } else if (!y.match(piece).hasMatch()) {
            return form;
        }
    }
    return {};
}

int daysInMonth(int year, int month)
{
    return QDate(year, month, 1).daysInMonth();
}

// 1 January 2021 was a Friday, day 5, so 4 cells stay empty before it.
int leadingBlankDays(int year, int month)
{
    return QDate(year, month, 1).dayOfWeek() - 1;   // Qt: Monday = 1 … Sunday = 7
}

QString calendarTitle(int year, int month)
{
    static const char *const names[] = {"janvier", "février", "mars", "avril", "mai", "juin",
                                        "juillet", "août", "septembre", "octobre", "novembre", "décembre"};
    QString name = QString::fromUtf8(names[month - 1]);
    name[0] = name[0].toUpper();
    return name + QLatin1Char(' ') + QString::number(year);
}

// 5, 3, 2021 gives "05/03/2021", a form that parseDateText() reads back, so the calendar reopens
// on the picked day.
QString formatPickedDate(int day, int month, int year)
{
    return QStringLiteral("%1/%2/%3").arg(day, 2, 10, QLatin1Char('0')).arg(month, 2, 10, QLatin1Char('0')).arg(year);
}

// --- DateField ----------------------------------------------------------------------------

DateField::DateField(const QString &text, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("dateField"));
    const QDate today = QDate::currentDate();
    m_year = today.year();
    m_month = today.month();
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    auto *h = new QHBoxLayout;
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    v->addLayout(h);
    m_input = new QLineEdit(text, this);
    m_input->setObjectName(QStringLiteral("dateInput"));
    m_input->setProperty("kind", QStringLiteral("formInput"));
    m_input->setPlaceholderText(QStringLiteral("JJ/MM/AAAA"));
    m_input->setMaximumWidth(320);
    m_button = new QToolButton(this);
    m_button->setObjectName(QStringLiteral("calendarButton"));
    m_button->setText(QStringLiteral("📅"));
    m_button->setToolTip(QStringLiteral("Choisir dans le calendrier"));
    m_button->setAccessibleName(QStringLiteral("Choisir dans le calendrier"));
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; font-size: 16px; padding: 2px; }"));
    h->addWidget(m_input, 1);
    h->addWidget(m_button);
    // Said next to the field, so the user sees which date and why before any request.
    m_problem = plainLabel(QString(), "small", this);
    m_problem->setObjectName(QStringLiteral("dateProblem"));
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(QStringLiteral("color: %1;").arg(theme::css(theme::errorText)));
    m_problem->hide();
    v->addWidget(m_problem);
    checkText();
    // Any change of the text is the user's, whether typed, pasted or set by an assistive tool:
    // only setText() is quiet.
    connect(m_input, &QLineEdit::textChanged, this, [this](const QString &t) {
        if (m_quiet)
            return;
        checkText();
        emit update(t);
    });
    connect(m_button, &QToolButton::clicked, this, &DateField::toggleCalendar);
}

QString DateField::text() const
{
    return m_input->text();
}

void DateField::setText(const QString &text)
{
    // Setting an equal text would still move the cursor to the end, under a user whose own typing
    // is handed back.
    if (m_input->text() == text)
        return;
    // Holds back update() only: checkText() is then called by hand and may still emit
    // validityChanged().
    m_quiet = true;
    m_input->setText(text);
    m_quiet = false;
    checkText();
}

void DateField::setAccessibleLabel(const QString &label)
{
    m_input->setAccessibleName(label);
}

void DateField::checkText()
{
    const QString problem = dateTextProblem(m_input->text());
    // The label's hidden flag is the record of the last verdict, so it is read before setVisible()
    // changes it. isHidden() tells the label's own state even while the window is not shown, when
    // isVisible() would be false.
    const bool wasValid = m_problem->isHidden();
    m_problem->setText(problem);
    m_problem->setVisible(!problem.isEmpty());
    m_input->setAccessibleDescription(problem);
    m_input->setProperty("invalid", !problem.isEmpty());
    // Qt style sheets do not look at a changed property by themselves; polishing anew applies the
    // rules that depend on it.
    m_input->style()->unpolish(m_input);
    m_input->style()->polish(m_input);
    if (wasValid != problem.isEmpty())
        emit validityChanged(problem.isEmpty());
}

// Covers the whole window; pressing it closes the calendar without any change.
class CalendarBackdrop : public QWidget {
public:
    CalendarBackdrop(DateField &field, QWidget *window) : QWidget(window), m_field(field)
    {
        setObjectName(QStringLiteral("calendarBackdrop"));
        setGeometry(window->rect());
        window->installEventFilter(this);
    }

protected:
    void mousePressEvent(QMouseEvent *) override { m_field.closeCalendar(); }
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Resize && o == parentWidget())
            setGeometry(parentWidget()->rect());
        return false;
    }

private:
    DateField &m_field;
};

void DateField::toggleCalendar()
{
    if (m_popup) {
        closeCalendar();
        return;
    }
    // A full date in the text chooses the month; otherwise the month last shown stays, at first
    // the current one.
    if (const auto d = parseDateText(m_input->text())) {
        m_year = d->year;
        m_month = d->month;
    }
    QWidget *win = window();
    // Both are children of the window, so they may reach beyond the field. The popup comes second
    // and is raised, or the backdrop would take its clicks.
    m_backdrop = new CalendarBackdrop(*this, win);
    m_backdrop->show();
    m_popup = new CalendarPopup(*this, win);
    m_popup->rebuild();
    m_popup->adjustSize();
    // The popup widget carries margins for its shadow around the visible card.
    QPoint pos = mapTo(win, QPoint(0, height() + 6)) - QPoint(8, 4);
    // Keep the popup inside the window on narrow screens; near the window's bottom it opens
    // above the field.
    pos.setX(std::max(0, std::min(pos.x(), win->width() - m_popup->width())));
    if (pos.y() + m_popup->height() > win->height()) {
        // In a window 600 px high, a 300 px popup for a 30 px field at y = 400 would start at 432
        // and end at 732, so it moves up to 400 - 6 - 300 + 4 = 98. When that is negative, the
        // popup is set against the window's bottom instead, but never above its top.
        const int above = mapTo(win, QPoint(0, 0)).y() - 6 - m_popup->height() + 4;
        pos.setY(std::max(0, above >= 0 ? above : win->height() - m_popup->height()));
    }
    m_popup->move(pos);
    m_popup->show();
    m_popup->raise();
}

void DateField::closeCalendar()
{
    // deleteLater(), since the call may come from a day button or from the backdrop's own press
    // handler, which must return before its widget goes. Clearing the pointers at once lets the
    // next toggle open a new calendar.
    if (m_popup)
        m_popup->deleteLater();
    if (m_backdrop)
        m_backdrop->deleteLater();
    m_popup = nullptr;
    m_backdrop = nullptr;
}

void DateField::showPreviousMonth()
{
    // From January 2021 to December 2020. The field holds the month, so it outlives the popup.
    if (--m_month < 1) {
        m_month = 12;
        --m_year;
    }
    if (m_popup)
        m_popup->rebuild();
}

void DateField::showNextMonth()
{
    if (++m_month > 12) {
        m_month = 1;
        ++m_year;
    }
    if (m_popup)
        m_popup->rebuild();
}

void DateField::pickDay(int day)
{
    // The text change reports the update.
    m_input->setText(formatPickedDate(day, m_month, m_year));
    closeCalendar();
}

// --- CalendarPopup --------------------------------------------------------------------------

CalendarPopup::CalendarPopup(DateField &field, QWidget *parent) : QWidget(parent), m_field(field)
{
    setObjectName(QStringLiteral("calendarPopup"));
    auto *v = new QVBoxLayout(this);
    // 14 px of padding inside the card, plus the insets by which paintEvent() shrinks the card;
    // both sets must change together, with the offset of 8 and 4 in toggleCalendar().
    v->setContentsMargins(14 + 8, 14 + 4, 14 + 8, 14 + 12);   // room for the shadow
    v->setSpacing(10);
    auto *head = new QHBoxLayout;
    head->setSpacing(8);
    const QString navStyle = QStringLiteral(
        "QToolButton { border: none; background: transparent; color: %1; font-size: 18px; padding: 2px 8px; border-radius: 7px; }"
        "QToolButton:hover { background: %2; }")
                                 .arg(theme::css(theme::accent), theme::css(theme::background));
    auto *prev = new QToolButton(this);
    prev->setObjectName(QStringLiteral("previousMonth"));
    prev->setText(QStringLiteral("‹"));
    prev->setAccessibleName(QStringLiteral("Mois précédent"));
    prev->setStyleSheet(navStyle);
    auto *next = new QToolButton(this);
    next->setObjectName(QStringLiteral("nextMonth"));
    next->setText(QStringLiteral("›"));
    next->setAccessibleName(QStringLiteral("Mois suivant"));
    next->setStyleSheet(navStyle);
    m_title = plainLabel({}, nullptr, this);
    m_title->setObjectName(QStringLiteral("calendarTitle"));
    m_title->setFont(theme::font(14, 600));
    m_title->setAlignment(Qt::AlignCenter);
    head->addWidget(prev);
    head->addWidget(m_title, 1);
    head->addWidget(next);
    v->addLayout(head);
    auto *gridHolder = new QWidget(this);
    m_grid = new QGridLayout(gridHolder);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(4);
    v->addWidget(gridHolder);
    // The field steps the month and calls rebuild(), which empties only the grid, so the arrow is
    // not deleted during its own click.
    connect(prev, &QToolButton::clicked, &field, &DateField::showPreviousMonth);
    connect(next, &QToolButton::clicked, &field, &DateField::showNextMonth);
}

QString CalendarPopup::title() const
{
    return m_title->text();
}

void CalendarPopup::rebuild()
{
    while (QLayoutItem *item = m_grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_days.clear();
    const int year = m_field.shownYear();
    const int month = m_field.shownMonth();
    m_title->setText(calendarTitle(year, month));
    static const char *const initials[] = {"L", "M", "M", "J", "V", "S", "D"};
    for (int c = 0; c < 7; ++c) {
        auto *l = plainLabel(QString::fromLatin1(initials[c]), nullptr, this);
        l->setFont(theme::font(11, 600));
        l->setStyleSheet(QStringLiteral("color: %1; padding-bottom: 2px;").arg(theme::css(theme::muted)));
        l->setAlignment(Qt::AlignCenter);
        l->setFixedWidth(32);
        m_grid->addWidget(l, 0, c);
    }
    const auto parsed = parseDateText(m_field.text());
    m_blanks = leadingBlankDays(year, month);
    // 0 means that the text names no day of the month shown.
    m_marked = 0;
    const int days = daysInMonth(year, month);
    for (int day = 1; day <= days; ++day) {
        // Row 0 holds the initials. In January 2021, with 4 blanks, day 1 is cell 4, row 1, column
        // 4; day 4 is cell 7, row 2, column 0, a Monday.
        const int cell = m_blanks + day - 1;
        auto *b = new QToolButton(this);
        b->setText(QString::number(day));
        b->setFixedSize(32, 32);
        b->setCursor(Qt::PointingHandCursor);
        const bool marked = parsed && parsed->day == day && parsed->month == month && parsed->year == year;
        if (marked)
            m_marked = day;
        b->setObjectName(marked ? QStringLiteral("markedDay") : QStringLiteral("day"));
        b->setStyleSheet(marked ? QStringLiteral("QToolButton { border: none; border-radius: 8px; background: %1; color: white; font-size: 13px; font-weight: 600; }")
                                      .arg(theme::css(theme::accent))
                                : QStringLiteral("QToolButton { border: none; border-radius: 8px; background: transparent; color: %1; font-size: 13px; }"
                                                 "QToolButton:hover { background: %2; }")
                                      .arg(theme::css(theme::text), theme::css(theme::background)));
        connect(b, &QToolButton::clicked, &m_field, [this, day] { m_field.pickDay(day); });
        m_grid->addWidget(b, 1 + cell / 7, cell % 7);
        m_days.append(b);
    }
    adjustSize();
}

void CalendarPopup::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(8, 4, -8, -12);
    // Shadow 0 8px 24px at 16 %.
    QColor c = theme::shadow;
    // Twelve faint shapes one on another: all overlap near the card and only the largest reach the
    // edge, so the shadow fades outwards. The largest goes 6 px sideways, 4 up and 8 down, which
    // stays inside the margins of 8, 4 and 12.
    for (int i = 12; i >= 1; --i) {
        c.setAlphaF(0.16 / 12);
        QPainterPath path;
        path.addRoundedRect(card.adjusted(-i / 2.0, -i / 2.0 + 8 - 6, i / 2.0, i / 2.0 + 8 - 6), 12 + i / 2.0, 12 + i / 2.0);
        p.fillPath(path, c);
    }
    QPainterPath path;
    path.addRoundedRect(card, 12, 12);
    p.fillPath(path, theme::surface);
    p.setPen(QPen(theme::border, 1));
    p.drawPath(path);
}
