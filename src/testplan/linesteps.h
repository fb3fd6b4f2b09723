#pragma once
// The fields of the line's steps (linesteps.cpp), as the plan gives them. Identify takes none.

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

namespace config {
struct Backup;
}
namespace module {
struct Parameter;
}

namespace testplan {

// prompt
struct PromptFields
{
    QString text;
};

// configure, restore: a configuration file (rv42-backup), relative to the plan's folder;
// restore without one puts back what the plan changed.
struct ConfigurationFields
{
    QString file;
    bool withCalibration = false;
    std::shared_ptr<const config::Backup> backup; // the file, read once when the plan was checked
};

// set: parameters and their values as rv42ctl takes them ("in1.range" = "0~10V")
struct SetFields
{
    QVector<QPair<const module::Parameter *, quint16>> values;
    QStringList valueTexts; // "in1.range=0~10V", for the record
};

} // namespace testplan
