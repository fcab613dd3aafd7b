#pragma once
// One write of data.json shared by every saveCache call made before it started building.
#include <QObject>
#include <exception>

class SaveBatch : public QObject {
    Q_OBJECT
public:
    bool finished = false;
    std::exception_ptr error;

signals:
    void done();
};
