/*
    post.c -- the post controller of the blog example.

    /post/list   the posts, read from the application's database
    /post/create GET: the form of a new post; POST (title, body, the form
                 token): saves it, then back to the list with a message;
                 only for a user who logged in and may "post" (others are
                 sent to the login page)
    /post/events the posts published from now on, as an event stream: the home
                 page shows them as they come, without a reload
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quor.h"

/* Titles longer than this are refused, so one form cannot fill the page. */
#define MAX_TITLE 200

static void pageStart(QuorRequest *rq, const char *title)
{
    quorWrite(rq, "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>");
    quorWriteSafe(rq, title);
    quorWrite(rq, "</title>\n<link rel=\"stylesheet\" href=\"/style.css\">\n</head>\n<body>\n"
                  "<nav><a href=\"/\">Home</a> <a href=\"/post/list\">Posts</a> "
                  "<a href=\"/post/create\">Write</a>\n");
    /* The same navigation as layouts/default.quor, for pages written in C. */
    if (quorGetUser(rq)) {
        quorWrite(rq, "<span class=\"who\">Logged in as ");
        quorWriteSafe(rq, quorGetUser(rq));
        quorWrite(rq, "</span>\n<form class=\"logout\" method=\"post\" action=\"/logout\">");
        quorWriteFormToken(rq);
        quorWrite(rq, "<button type=\"submit\">Log out</button></form>\n");
    } else {
        quorWrite(rq, "<a href=\"/login\">Log in</a>\n");
    }
    quorWrite(rq, "</nav>\n");
    quorWriteFlash(rq);
}

static void pageEnd(QuorRequest *rq)
{
    quorWrite(rq, "</body>\n</html>\n");
}

/* Empty text counts as blank, since the loop never runs. " \t" gives 1, while " a" gives 0 at its
   second character. */
static int isBlank(const char *text)
{
    for (; *text; text++) {
        if (!strchr(" \t\r\n", *text)) {
            return 0;
        }
    }
    return 1;
}

static void list(QuorRequest *rq)
{
    QelDatabase *db = quorGetDatabase(rq);
    QelQuery *q = db ? qelQuery(db, "post") : NULL;
    QelRecord *rec;
    int count;

    /* Newest first, in one statement. */
    qelOrderBy(q, "id", 1);
    count = qelCountQuery(q);
    if (count < 0) {
        qelEndQuery(q);
        quorSetStatus(rq, 500);
        pageStart(rq, "Posts");
        quorWrite(rq, "<p>The posts cannot be read: run <code>quor migrate</code> first.</p>\n");
        pageEnd(rq);
        return;
    }
    pageStart(rq, "Posts");
    quorWriteFmt(rq, "<h1>Posts</h1>\n<p>%d post%s</p>\n<ul class=\"posts\">\n", count,
                 count == 1 ? "" : "s");
    while ((rec = qelNext(q))) {
        const char *title = qelGetField(rec, "title");
        const char *body = qelGetField(rec, "body");

        quorWrite(rq, "<li><h2>");
        quorWriteSafe(rq, title ? title : "");
        quorWrite(rq, "</h2><p>");
        quorWriteSafe(rq, body ? body : "");
        quorWrite(rq, "</p></li>\n");
    }
    qelEndQuery(q);
    quorWrite(rq, "</ul>\n");
    pageEnd(rq);
}

static void reject(QuorRequest *rq, int status, const char *message)
{
    quorSetStatus(rq, status);
    pageStart(rq, "New post");
    quorWrite(rq, "<p>");
    quorWriteSafe(rq, message);
    quorWrite(rq, "</p>\n<p><a href=\"/post/create\">Back to the form</a></p>\n");
    pageEnd(rq);
}

static void create(QuorRequest *rq)
{
    const char *title = quorGetParam(rq, "title", "");
    const char *body = quorGetParam(rq, "body", "");
    QelDatabase *db;
    QelRecord *rec;
    int rc;

    if (!quorCan(rq, "post")) {
        /* 401 sends the browser to the login page; a user without the ability gets 403. */
        reject(rq, quorGetUser(rq) ? 403 : 401, "Writing a post needs a login with the ability \"post\".");
        return;
    }
    if (strcmp(quorGetMethod(rq), "GET") == 0 || strcmp(quorGetMethod(rq), "HEAD") == 0) {
        pageStart(rq, "New post");
        quorWrite(rq, "<h1>New post</h1>\n<form method=\"post\" action=\"/post/create\">\n");
        quorWriteFormToken(rq);
        quorWrite(rq, "\n<p><label>Title <input name=\"title\" maxlength=\"200\" required></label></p>\n"
                      "<p><label>Text <textarea name=\"body\" rows=\"6\"></textarea></label></p>\n"
                      "<p><button type=\"submit\">Publish</button></p>\n</form>\n");
        pageEnd(rq);
        return;
    }
    if (strcmp(quorGetMethod(rq), "POST") != 0) {
        quorSetHeader(rq, "Allow", "GET, POST");
        reject(rq, 405, "Posts are made with the form.");
        return;
    }
    if (!quorCheckFormToken(rq)) {
        reject(rq, 403, "The form has expired. Reload it and try again.");
        return;
    }
    if (isBlank(title)) {
        reject(rq, 400, "A post needs a title.");
        return;
    }
    if (strlen(title) > MAX_TITLE) {
        reject(rq, 400, "The title is too long.");
        return;
    }
    db = quorGetDatabase(rq);
    rec = db ? qelCreateRec(db, "post") : NULL;
    if (!rec) {
        reject(rq, 500, "The post cannot be saved.");
        return;
    }
    qelSetField(rec, "title", title);
    qelSetField(rec, "body", body);
    rc = qelUpdateRec(db, rec);
    qelFreeRec(db, rec);
    if (rc < 0) {
        reject(rq, 500, "The post cannot be saved.");
        return;
    }
    quorFlash(rq, "notice", "Post published.");
    quorRedirect(rq, 303, "/post/list");
}

/* Whether text is a whole number, as post ids are. */
static int isId(const char *text)
{
    if (!text || !*text || strlen(text) > 18) {
        return 0;
    }
    for (; *text; text++) {
        if (*text < '0' || *text > '9') {
            return 0;
        }
    }
    return 1;
}

/*
    Sends the posts after the last one this stream sent (or the one the
    browser names), oldest first: an event "post" per post, its id the
    post's, its data the title on the first line and the text after it.
    Called by the stream every half second.
 */
static int sendNewPosts(QuorRequest *rq)
{
    QelDatabase *db = quorGetDatabase(rq);
    const char *last = quorStreamLastId(rq);
    QelQuery *q;
    QelRecord *rec;

    if (!db) {
        return 0;
    }
    if (!isId(last)) {
        last = quorGetParam(rq, "after", "0");
    }
    if (!isId(last)) {
        last = "0";
    }
    q = qelQuery(db, "post");
    qelWhere(q, "id", ">", last);
    qelOrderBy(q, "id", 0);
    qelLimit(q, 20, 0);
    while ((rec = qelNext(q))) {
        const char *title = qelGetField(rec, "title");
        const char *body = qelGetField(rec, "body");
        size_t size;
        char *data;

        title = title ? title : "";
        body = body ? body : "";
        size = strlen(title) + strlen(body) + 2;
        data = malloc(size);
        if (data) {
            snprintf(data, size, "%s\n%s", title, body);
            quorStreamEvent(rq, "post", qelGetField(rec, "id"), data);
            free(data);
        }
    }
    qelEndQuery(q);
    return 0;
}

/* /post/events?after=ID: ID is the newest post the page shows already. */
static void events(QuorRequest *rq)
{
    quorStartStream(rq, sendNewPosts, 500);
    sendNewPosts(rq);
}

QUOR_EXPORT int quor_controller_blog_post(HttpRoute *route, RuxModule *module)
{
    (void) module;
    quorDefineAction(route, "/post/list", list);
    quorDefineAction(route, "/post/create", create);
    quorDefineAction(route, "/post/events", events);
    return 0;
}
