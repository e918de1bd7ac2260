#pragma once

#include "WebSettings.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace httplib {
class Server;
struct Request;
struct Response;
class ContentReader;
} // namespace httplib

class JobRunner;
class MultipartForm;
class JobStore;
struct WebJob;

// The web API as nova.astrometry.net has it (the paths, field names and value forms its clients
// rely on), over the web door's job store and runner. Answers API errors as nova does: HTTP 200
// with {"status": "error", "errormessage": ...}; unknown jobs, and jobs of another client address,
// are 404.
class NovaApi
{
public:
    NovaApi(JobStore &store, JobRunner &runner, const WebSettings &settings);

    void install(httplib::Server &server);

private:
    void login(const httplib::Request &req, httplib::Response &res);
    void upload(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader);
    void urlUpload(const httplib::Request &req, httplib::Response &res);
    // Takes a job from checked JSON and, for an image, the multipart form that carries it.
    void createJob(const httplib::Request &req, httplib::Response &res, const QJsonObject &json, const MultipartForm *multipart);
    void submission(const httplib::Request &req, httplib::Response &res);
    void jobStatus(const httplib::Request &req, httplib::Response &res);
    void jobCalibration(const httplib::Request &req, httplib::Response &res);
    void jobInfo(const httplib::Request &req, httplib::Response &res);
    void jobTags(const httplib::Request &req, httplib::Response &res, const char *key);
    void jobFile(const httplib::Request &req, httplib::Response &res);
    void jobLog(const httplib::Request &req, httplib::Response &res);

    // The job named by the path's first number, when the asking client may see it; 404 otherwise.
    std::optional<WebJob> visibleJob(const httplib::Request &req, httplib::Response &res) const;
    // The session named in the request's JSON, checked; false after answering the error.
    bool checkSession(const QJsonObject &json, httplib::Response &res);

    JobStore &m_store;
    JobRunner &m_runner;
    const WebSettings m_settings;
};
