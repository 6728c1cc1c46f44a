#pragma once

// The export of kesps as text: what a coding agent gets when the person
// copies kesps for it, and what the board window's agent view shows of one
// kesp. Every picture and clip is named by its full path on this computer, so
// that the agent can open it.

#include "records/BoardRecords.h"

#include <QJsonObject>
#include <QList>
#include <QString>

struct ExportedKesp {
  BNote note;
  QJsonObject record;  // the stored record, for what the note does not keep (the working folder)
};

struct AgentTextInput {
  QString projectId;
  QString projectName;
  QString folder;  // the project's folder; record paths are relative to it
  QList<ExportedKesp> kesps;
  // With the workflow: a heading, the project folder and the commands with
  // which an agent claims a kesp and reports back, before the kesps. Without
  // it: only the kesps, each beginning with its "### " heading.
  bool workflow = true;
};

QString agentText(const AgentTextInput& input);

// The stretches of its recording that a kesp's talk clip holds, on the
// recording's clock its texts give times on ("0:05.73-0:09.10, 0:12.00-0:13.50");
// empty when the clip is the whole recording.
QString talkClipStretches(const BNote& n);

// A path that a record carries, as an agent or a person is shown it: a page
// address as it is; a file as its full path inside the project's `folder`,
// marked when it is gone. A record may name any path (a body wrote it, or a
// hand), so one that leads outside the folder, by "..", an absolute path or
// a link, is named as refused, and nothing outside is looked at, so that the
// text never tells whether such a file exists.
QString recordFilePath(const QString& folder, const QString& path);
