// "Check News": the page at the setting NewsURL, fetched on the main thread
// through the system HTTP library (the downloader's kind 0, without the
// alternative connection), shown as received in the log pane. The wait
// cursor shows while the fetch blocks; an error goes to the error box.
//
// Main thread only; blocks until the page has arrived or failed.
#pragma once

class QPlainTextEdit;
class QWidget;

// Nothing happens when NewsURL is empty. The page replaces the pane's text
// (a failed fetch gives an empty page, so the pane is emptied).
void CheckNews(QPlainTextEdit& pane, QWidget* errorParent);
