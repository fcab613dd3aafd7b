#pragma once
// The form's date input: a text field with a month calendar popup.
#include <QList>
#include <QWidget>
#include <QPointer>
#include <optional>

class QAbstractButton;
class QLineEdit;
class QToolButton;
class QLabel;
class QGridLayout;

struct DayMonthYear {
    int day = 0;
    int month = 0;
    int year = 0;
    bool operator==(const DayMonthYear &) const = default;
};

// Leading "D/M/YYYY" (one or two digits for day and month) of the trimmed text; anything may
// follow. A month outside 1..12 names no month and gives nothing, so the calendar never moves
// to an invalid month.
std::optional<DayMonthYear> parseDateText(const QString &text);
// Why the text is not a date the server can take (empty when it is, or when empty): D/M/YYYY,
// M/YYYY or YYYY, or two of them joined by " - "; an impossible day such as 31/02 is refused.
QString dateTextProblem(const QString &text);
int daysInMonth(int year, int month);
// Empty cells before the 1st in a Monday-first week (0 for a Monday, 6 for a Sunday).
int leadingBlankDays(int year, int month);
// "Mars 2021"
QString calendarTitle(int year, int month);
// "05/03/2021"
QString formatPickedDate(int day, int month, int year);

class CalendarPopup;

class DateField : public QWidget {
    Q_OBJECT
public:
    explicit DateField(const QString &text, QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);   // no update reported
    // Names the input for assistive tools (a placeholder is not a name).
    void setAccessibleLabel(const QString &label);
    bool valid() const { return dateTextProblem(text()).isEmpty(); }
    QString problem() const { return dateTextProblem(text()); }
    bool calendarOpen() const { return m_popup; }
    int shownYear() const { return m_year; }
    int shownMonth() const { return m_month; }
    CalendarPopup *popup() const { return m_popup; }
    QToolButton *calendarButton() const { return m_button; }
    QLineEdit *input() const { return m_input; }

    void toggleCalendar();
    void closeCalendar();
    void showPreviousMonth();
    void showNextMonth();
    void pickDay(int day);

signals:
    void update(const QString &text);
    void validityChanged(bool valid);

private:
    void checkText();

    QLineEdit *m_input;
    QLabel *m_problem;
    bool m_quiet = false;
    QToolButton *m_button;
    int m_year;
    int m_month;
    QPointer<CalendarPopup> m_popup;
    QPointer<QWidget> m_backdrop;
};

class CalendarPopup : public QWidget {
    Q_OBJECT
public:
    CalendarPopup(DateField &field, QWidget *parent);
    void rebuild();
    QString title() const;
    // Day buttons in order, and the number of empty cells before the 1st.
    QList<QAbstractButton *> dayButtons() const { return m_days; }
    int blankCells() const { return m_blanks; }
    int markedDay() const { return m_marked; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    DateField &m_field;
    QLabel *m_title;
    QGridLayout *m_grid;
    QList<QAbstractButton *> m_days;
    int m_blanks = 0;
    int m_marked = 0;
};
