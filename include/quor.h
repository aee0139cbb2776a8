/*
    quor.h -- the C interface that applications compile against.

    Controllers, pages, views, migrations and the application source are C99
    and include this one header. Everything declared here is implemented in
    the quor executable, which exports it to the modules it loads.

    Entry points. Every module has an initialization function that takes the
    route and the module:

        QUOR_EXPORT int quor_controller_blog_post(HttpRoute *route, RuxModule *module);

    and returns 0 on success. Its general form is

        int entry(void *data, RuxModule *module);

    where data is the HttpRoute * for controllers, views, pages and the
    application source, and the QelDatabase * for migrations.
 */
#ifndef QUOR_H
#define QUOR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Marks a module's initialization function so the loader can find it. */
#if defined(__GNUC__) || defined(__clang__)
#define QUOR_EXPORT __attribute__((visibility("default")))
#define QUOR_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QUOR_EXPORT
#define QUOR_PRINTF(fmt, args)
#endif

/* Records owned by the framework; modules only pass pointers to them. */
typedef struct HttpRoute HttpRoute;
typedef struct RuxModule RuxModule;
typedef struct QuorRequest QuorRequest;

/* ------------------------------------------------------------------------
    Actions and the request API
   ------------------------------------------------------------------------ */

/* Handles one request: reads it and writes the response through rq. */
typedef void (*QuorAction)(QuorRequest *rq);

/*
    Registers an action at path (for example "/post/list") under the route's
    URL prefix. A later registration of the same path replaces the earlier one.
 */
void quorDefineAction(HttpRoute *route, const char *path, QuorAction action);

/* Appends text (or length bytes of data) to the response body as it is. */
void quorWrite(QuorRequest *rq, const char *text);
void quorWriteBlock(QuorRequest *rq, const char *data, size_t length);

/* Appends printf-style formatted text to the response body, unescaped. */
void quorWriteFmt(QuorRequest *rq, const char *fmt, ...) QUOR_PRINTF(2, 3);

/* Appends text with & < > " ' written as HTML character references. */
void quorWriteSafe(QuorRequest *rq, const char *text);

/*
    A query or form parameter, or defaultValue when the request has none of
    that name. The text stays valid until the request ends.
 */
const char *quorGetParam(QuorRequest *rq, const char *name, const char *defaultValue);

/* A request header (name in any case), or null. Valid until the request ends. */
const char *quorGetHeader(QuorRequest *rq, const char *name);

/*
    The request method ("GET", "POST", ...) and URL path (without the query).
    An action receives every method the server accepts: GET, HEAD, POST, PUT,
    DELETE and PATCH (OPTIONS is answered for it with an Allow header; other
    methods never arrive). An action that takes only some refuses the rest
    itself, for instance:
        if (strcmp(quorGetMethod(rq), "POST") != 0) {
            quorSetStatus(rq, 405);
            quorSetHeader(rq, "Allow", "POST");
            return;
        }
    Pages answer GET, HEAD and POST; the server refuses other methods for them.
 */
const char *quorGetMethod(QuorRequest *rq);
const char *quorGetPath(QuorRequest *rq);

/* Sets the response status (200 unless set). */
void quorSetStatus(QuorRequest *rq, int status);

/*
    Sets a response header, replacing one of the same name. Names or values
    holding a carriage return or line feed are refused.
 */
void quorSetHeader(QuorRequest *rq, const char *name, const char *value);

/* Answers with a redirection to location; status is 301, 302, 303, 307 or 308 (else 302). */
void quorRedirect(QuorRequest *rq, int status, const char *location);

/*
    Login. quorGetUser gives the name of the user who logged in with this
    request (valid until the request ends), or null when nobody did.
    quorCan is 1 when that user holds the ability through one of their roles,
    else 0 (always 0 without a login). An action that answers 401 on a route
    with authentication has the login challenge added to its answer.
 */
const char *quorGetUser(QuorRequest *rq);
int quorCan(QuorRequest *rq, const char *ability);

/*
    Form token, against cross-site request forgery. Every browser gets a
    random token, set the first time a page asks for it: in its session when
    it has one (a new token with each login), else in the cookie
    "quor_token" (HttpOnly, SameSite=Lax). A form carries the same token in its field
    "_token" (quorWriteFormToken writes that hidden input), and the code that
    takes the form calls quorCheckFormToken before it changes anything: it is
    true only when the request's "_token" equals its cookie's token. Another
    site can make a browser send the cookie but cannot read it, so it cannot
    fill in the field.

    quorGetFormToken gives the token (64 hexadecimal digits), valid until the
    request ends.
 */
const char *quorGetFormToken(QuorRequest *rq);
void quorWriteFormToken(QuorRequest *rq);
int quorCheckFormToken(QuorRequest *rq);

/*
    The same guard for requests that are not forms (a JSON body, a fetch
    from the page's script). A request that carries the browser's cookies
    (the token's cookie, or the session cookie "quor_session") must repeat
    the token in its X-Quor-Token
    header; a script of the application's own page reads the token from the
    page (quorGetFormToken) and sends it. A request without those cookies is
    not a browser's session: a client that logs in with Basic or Digest on
    each request, or that needs no login, needs no token, and
    quorCheckRequestToken is 1 for it.
 */
int quorCheckRequestToken(QuorRequest *rq);

/*
    Sessions: what the application keeps for one visitor between requests.
    The browser holds only a random id (256 bits from the kernel) in the
    cookie "quor_session" (HttpOnly, SameSite=Lax, Secure over https); the
    session itself lives in the route's database, in the table
    "_QuorSessions" made when the first session is stored, which keeps the
    SHA-256 of the id, never the id. Every process and every quor serve on
    one database therefore shares the sessions. A session unused for
    http.session.idle seconds (default 1800) or older than
    http.session.lifetime (default 86400) is over; one kept with "remember
    me" lasts http.session.remember seconds (default 2592000) and its cookie
    outlives the browser. A route without a database keeps no sessions.

    quorGetSession gives a value (valid until the request ends) or null.
    quorSetSession sets one (null removes it), starting a session when the
    visitor has none: 0, -1 when the route keeps no sessions, -2 for a null
    or empty key or one beginning with "_" (the framework's own). Changes
    are stored when the action or page ends, and the cookie is sent then.
    quorClearSession ends the session: its row is removed, the cookie
    dropped, and on a route with form login nobody is logged in any more
    (this is the logout).
 */
const char *quorGetSession(QuorRequest *rq, const char *key);
int quorSetSession(QuorRequest *rq, const char *key, const char *value);
void quorClearSession(QuorRequest *rq);

/*
    Flash messages: one message shown once, on the next page the visitor
    sees, typically after a redirection ("Post saved."). quorFlash keeps it
    in the session (kind: "notice", "error", ...; null for "notice").
    quorGetFlash takes it out and gives its text (and its kind in *kind),
    or null when there is none; quorWriteFlash writes it as
    <p class="flash flash-KIND" role="status">text</p>, HTML-escaped, or
    nothing. A layout calls quorWriteFlash where messages belong.
 */
void quorFlash(QuorRequest *rq, const char *kind, const char *text);
const char *quorGetFlash(QuorRequest *rq, const char **kind);
void quorWriteFlash(QuorRequest *rq);

/*
    Form login (http.auth.type "form"). A request without a login to a route
    that requires one is sent to the login page (303 to http.auth.login,
    default "/login", with the wanted URL in the parameter "next"); one that
    asks for JSON gets 401 instead; a user without a required ability gets
    the 403 page (documents/403.quor when the application has one). An
    action that answers a browser 401 is redirected to the login page too.

    The login page checks the form token, then calls quorLogin with what
    the visitor typed. It checks the password against the stored hash of
    http.auth.users (md5 and blowfish), counts a failure against the
    client's address as the Digest and Basic logins do, and on success
    starts a session under a new id (the old one is removed, so an id
    planted before the login is worth nothing) for that user; remember
    keeps it for http.session.remember seconds. It gives 0 on success,
    QUOR_LOGIN_WRONG for a wrong user or password, QUOR_LOGIN_BLOCKED when
    the address made too many failed logins (the response is then set to
    429 with Retry-After), QUOR_LOGIN_UNAVAILABLE on a route without form
    login or without a database. quorLoginNext gives where to go after the
    login: the "next" parameter when it is a path on this site, else the
    route's root.
 */
#define QUOR_LOGIN_WRONG (-1)
#define QUOR_LOGIN_BLOCKED (-2)
#define QUOR_LOGIN_UNAVAILABLE (-3)
int quorLogin(QuorRequest *rq, const char *user, const char *password, int remember);
const char *quorLoginNext(QuorRequest *rq);

/*
    JSON. A QuorJson is a node of the runtime's JSON tree: an object, an
    array, a string, or a literal (a number, true, false or null). Trees
    made or read through these calls belong to the request and go when it
    ends; a node found inside a tree stays valid until that tree changes.

    quorReadJson parses the request body, which must have the type
    application/json (or another type ending in +json) and at most limit
    bytes (0 for QUOR_JSON_LIMIT). The tree is read once per request; each
    call gives the same one. It is null when the body cannot be taken: the
    response is then set, and the action should simply return: 415 for
    another type, 413 for a body over the limit, 400 for an empty body or
    text that does not parse ("line L, column C: what is wrong"), each with
    the body {"error": "reason"}.

    quorGetJson gives the text at a dotted key ("author.name", "tags.0"):
    a string's or a number's text, or "true" or "false"; null when the key
    is absent, its value is null, or it holds an object or array (read
    those with quorGetJsonNode).
    A null or empty key is the node itself. quorGetJsonNode gives the node
    at a key (null when absent). quorGetJsonCount is the number of members
    or items (0 for other nodes), quorGetJsonAt the member or item at an
    index and quorGetJsonName a member's name.
 */
typedef struct Json QuorJson;

#define QUOR_JSON_OBJECT 0
#define QUOR_JSON_ARRAY 1
#define QUOR_JSON_STRING 2
#define QUOR_JSON_LITERAL 3
#define QUOR_JSON_LIMIT (1024 * 1024)

const QuorJson *quorReadJson(QuorRequest *rq, size_t limit);
const char *quorGetJson(const QuorJson *node, const char *key);
const QuorJson *quorGetJsonNode(const QuorJson *node, const char *key);
int quorGetJsonType(const QuorJson *node); /* QUOR_JSON_*, or -1 for null */
int quorGetJsonCount(const QuorJson *node);
const QuorJson *quorGetJsonAt(const QuorJson *node, int index);
const char *quorGetJsonName(const QuorJson *node);

/*
    Building and writing JSON. quorNewJson makes an empty object or array
    (QUOR_JSON_OBJECT or QUOR_JSON_ARRAY) owned by the request.
    quorSetJson sets the value at a dotted key of an object, making the
    objects on the way, typed by its text: true, false, null and numbers
    become literals, anything else a string. quorSetJsonText always stores
    a string (null stores null). quorSetJsonNode sets a copy of a tree at a
    key, and quorAddJson appends a copy of a tree to an array. Each gives 0, or a negative number when the key or the node does
    not fit.

    quorWriteJson appends the strict JSON text of a tree to the response
    and sets its Content-Type to application/json. Records are written with
    quorWriteJsonRecord and quorAddJsonRecord (in the database section).
 */
QuorJson *quorNewJson(QuorRequest *rq, int type);
int quorSetJson(QuorJson *tree, const char *key, const char *value);
int quorSetJsonText(QuorJson *tree, const char *key, const char *value);
int quorSetJsonNode(QuorJson *tree, const char *key, const QuorJson *value);
int quorAddJson(QuorJson *array, const QuorJson *item);
void quorWriteJson(QuorRequest *rq, const QuorJson *tree);

/*
    Event streams (server-sent events). An action that calls quorStartStream
    keeps its response open as a text/event-stream after it returns; the
    browser reads it with EventSource. Every intervalMs milliseconds (100 to
    15000; 0 for no tick) the framework calls tick on a server thread with
    a request record of the stream's own, which holds the request's path,
    parameters, headers and login as they came, and on which the database
    and quorStreamEvent work as in the action. The tick sends what is new
    and gives 0 to go on, or another number to end the stream. It must be
    quick: it runs where requests run.

    quorStreamEvent sends one event (event name and id may be null; data
    may hold several lines; names and ids with a line break are refused,
    -2); it works in the action and in the tick, and gives -1 on a request
    that is not a stream. A comment goes out after 15 s without an event,
    so that proxies keep the connection. When the client goes away, the
    stream ends at the next event or comment it cannot send, and the tick
    is not called again. No thread waits for an open stream.

    quorStreamLastId gives the id of the last event sent, or at first the
    Last-Event-ID the browser sent when it reconnected (null for none):
    the tick sends what came after it.

    Worker processes each hold their own streams: news for every client
    comes from the database (or a file), which each tick reads.

    In development mode the framework keeps one stream of its own,
    /_quor/reload, which the pages that a browser loads listen to: they
    reload once a source of theirs is saved and rebuilt (docs/pages.md,
    "Live reload"). Release mode has neither the script nor the stream.
 */
typedef int (*QuorStreamTick)(QuorRequest *rq);
void quorStartStream(QuorRequest *rq, QuorStreamTick tick, int intervalMs);
int quorStreamEvent(QuorRequest *rq, const char *event, const char *id, const char *data);
const char *quorStreamLastId(QuorRequest *rq);

/*
    WebSockets. An action that calls quorAcceptSocket answers the browser's
    WebSocket handshake (new WebSocket(url)); once the action returns, the
    connection carries messages both ways. The handshake is checked first:
    a GET over HTTP/1.1 with "Upgrade: websocket", "Connection: Upgrade",
    version 13 and a well-formed key; a request with an Origin header must
    come from a page of the host it asks (Origin's host and port those of
    the Host header), since the browser sends the site's cookies with it.
    A refused handshake sets the response (400; 426 for a missing Upgrade
    or another version; 403 for another site) and gives 0; the action then
    just returns. The action's login rules hold as for any request: they
    are checked before it runs.

    receive is called with each whole message the client sends (fragments
    joined; text is UTF-8, binary when binary is 1), end once the
    connection has ended, with the close code (1000 normal, 1001 the
    server is stopping, 1006 the client vanished without a close frame,
    1009 a message over the limit, 1011 a fault in receive). Both get a
    request record of the socket's own, like an event stream's tick, and
    run one at a time on the process's socket thread, so they must be
    quick. receive gives 0 to go on, another number to close (1000). end
    may be null.

    maxMessage is the largest message accepted, in bytes (0 for
    QUOR_SOCKET_LIMIT); a longer one closes the connection with 1009.

    quorSocketSend sends a message (text must be UTF-8) and
    quorSocketClose starts the closing handshake; both work from any
    thread, in the action already (what it sends goes out after the
    handshake's answer), and give -1 for a socket that has ended;
    quorSocketSend gives -3 while more than 4 MiB wait for a client that
    does not read them (the message is not sent). The
    framework answers pings, and ends a connection whose client does not
    answer its close frame within a second. No thread waits for an open
    socket. Each worker process holds its own sockets.
 */
#define QUOR_SOCKET_LIMIT (64 * 1024)
typedef int (*QuorSocketReceive)(QuorRequest *rq, long long socket, const char *data, size_t size,
                                 int binary);
typedef void (*QuorSocketEnd)(QuorRequest *rq, long long socket, int code);
long long quorAcceptSocket(QuorRequest *rq, QuorSocketReceive receive, QuorSocketEnd end,
                           size_t maxMessage);
int quorSocketSend(long long socket, const char *data, size_t size, int binary);
int quorSocketClose(long long socket, int code);

/*
    Whether the client asked for JSON: 1 when the request's Accept header
    names application/json ahead of text/html (or without it), else 0.
 */
int quorWantsJson(QuorRequest *rq);

/* ------------------------------------------------------------------------
    Database
   ------------------------------------------------------------------------ */

/*
    An open database. Migrations install their apply and reverse operations in
    forward and backward; each is called with the database and returns a
    negative number on failure.
 */
typedef struct QelDatabase {
    const char *provider; /* provider name: "mdb", "sdb" or "pdb" */
    const char *path;     /* database file */
    int flags;            /* QEL_BATCH while a batch of schema changes runs */
    int (*forward)(struct QelDatabase *db);
    int (*backward)(struct QelDatabase *db);
    void *impl; /* private to the provider */
} QelDatabase;

/*
    The database of the request's route (quor.database in quor.json, else the
    default database of the serving run), opened on first use and shared by
    every request; null when it cannot be opened (the reason is logged). Its
    calls are safe from several requests at once. Records it returns belong
    to it: free each with qelFreeRec when done.
 */
QelDatabase *quorGetDatabase(QuorRequest *rq);

/* Column types. */
#define QEL_TYPE_BLOB 1
#define QEL_TYPE_BOOL 2
#define QEL_TYPE_DATE 3
#define QEL_TYPE_FLOAT 4
#define QEL_TYPE_INT 5
#define QEL_TYPE_STRING 6
#define QEL_TYPE_TEXT 7
#define QEL_TYPE_DATETIME 8

/* Column flags. */
#define QEL_AUTO_INC 0x1
#define QEL_INDEX 0x2
#define QEL_KEY 0x4

/*
    Database flags. QEL_CREATE at open makes a missing database file. While
    QEL_BATCH is set in db->flags, changes stay pending until qelSave; closing
    the database first discards them. Without it every change is on disk
    before the call returns.
 */
#define QEL_CREATE 0x1
#define QEL_BATCH 0x10

/* Results of the database calls besides 0 (success). */
#define QEL_ERR_FAILED (-1)    /* the store could not be read or written */
#define QEL_ERR_BAD_ARGS (-2)  /* a null, empty or reserved name, or an unknown type */
#define QEL_ERR_EXISTS (-3)    /* the table, column or key exists already */
#define QEL_ERR_NOT_FOUND (-4) /* no such table, column or record */

/*
    Schema changes: 0 on success, -3 when the table or column exists already,
    another negative number on any other failure. Names are compared without
    regard to ASCII case; names beginning with "_qel" or "sqlite_" are
    reserved. qelChangeColumn gives an existing column a new type and flags and
    keeps its values.
 */
int qelAddTable(QelDatabase *db, const char *table);
int qelRemoveTable(QelDatabase *db, const char *table);
int qelAddColumn(QelDatabase *db, const char *table, const char *column, int type, int flags);
int qelChangeColumn(QelDatabase *db, const char *table, const char *column, int type, int flags);

/* Drops a column with its values: 0, or -4 when the table or column is absent. */
int qelRemoveColumn(QelDatabase *db, const char *table, const char *column);

/*
    Reading the schema. qelReadColumns gives a table's columns in order (the
    count in *count; an entry with a null name follows the last), or null
    when the table is absent. The list belongs to
    the database: free it with qelFreeColumns, or it goes at qelClose.
 */
typedef struct QelColumnInfo {
    const char *name;
    int type;  /* QEL_TYPE_* */
    int flags; /* QEL_AUTO_INC, QEL_INDEX, QEL_KEY */
} QelColumnInfo;
const QelColumnInfo *qelReadColumns(QelDatabase *db, const char *table, int *count);
void qelFreeColumns(QelDatabase *db, const QelColumnInfo *columns);

/*
    Checks a text against a column type before it is stored: null when it
    fits, else a short reason ("must be a whole number") to show the user.
    Null and empty text fit every type. int takes an optional sign and
    digits; float a decimal number; bool 0, 1, true or false; date
    YYYY-MM-DD, optionally followed by a time (THH:MM or THH:MM:SS); blob,
    string and text take anything.
 */
const char *qelCheckValue(int type, const char *value);

/* Writes the pending changes of a batch; negative on failure. */
int qelSave(QelDatabase *db);

/*
    Type names: "blob", "bool", "date", "float", "int", "string", "text",
    "datetime" for QEL_TYPE_BLOB to QEL_TYPE_DATETIME. qelParseTypeString takes a name in any
    case and gives its code, or a negative number; qelGetTypeString gives the
    lower-case name of a code, or null.
 */
int qelParseTypeString(const char *name);
const char *qelGetTypeString(int type);

/*
    Records. A record is one row of one table as a list of named text values;
    the row identifier is its field "id". Records are owned by the database:
    each stays valid until qelFreeRec or qelClose.

    qelCreateRec starts an empty record of a table. qelSetField sets a field
    (a null value stores null). qelUpdateRec writes the record: it updates the
    row whose "id" equals the record's, or else inserts a new row, giving every
    unset QEL_AUTO_INC column the table's next number and copying the values
    given into the record; -3 when a QEL_KEY value is taken, -4 for a field the
    table lacks. qelRemoveRec removes the row with that id.
 */
typedef struct QelRecord QelRecord;
QelRecord *qelCreateRec(QelDatabase *db, const char *table);
int qelSetField(QelRecord *rec, const char *name, const char *value);
int qelUpdateRec(QelDatabase *db, QelRecord *rec);
int qelRemoveRec(QelDatabase *db, const char *table, const char *id);
void qelFreeRec(QelDatabase *db, QelRecord *rec);

/*
    Reading. qelCountRecs gives a table's number of rows (negative when the
    table is absent); qelReadRecAt the row at an index in stored order and
    qelReadRec the row with an id, each as a new record, or null. qelGetField
    gives a field's text, or null when it is null or absent; the text stays
    valid until the record is next changed or freed.
 */
int qelCountRecs(QelDatabase *db, const char *table);
QelRecord *qelReadRecAt(QelDatabase *db, const char *table, int index);
QelRecord *qelReadRec(QelDatabase *db, const char *table, const char *id);
const char *qelGetField(const QelRecord *rec, const char *name);

/*
    Queries: the rows of one table read with one statement, the way to read
    many rows. qelQuery starts a query of every row of a table; qelWhere
    keeps only the rows whose field compares with value by op ("=", "!=",
    "<", "<=", ">", ">=" or "like"; several are joined by AND); qelOrderBy
    orders by a field (descending when not 0; several make later keys break
    ties); qelLimit gives at most limit rows (all when negative) from offset
    on. Rows equal in every key come in stored order.

        QelQuery *q = qelQuery(db, "post");
        qelWhere(q, "author", "=", name);
        qelOrderBy(q, "created", 1);
        qelLimit(q, 20, 0);
        for (QelRecord *r; (r = qelNext(q)); )
            quorWriteSafe(rq, qelGetField(r, "title"));
        if (qelQueryError(q) < 0) ...;
        qelEndQuery(q);

    Values are bound to the statement as they are, never pasted into SQL.
    Fields compare as their column's type: numbers by value in int and float
    columns, text by its bytes. "like" takes SQL's patterns (% any run of
    characters, _ any one) and ignores the case of ASCII letters. A null
    value matches with "=" the fields that are null, with "!=" those that
    are not; other operators take no null. A field that is null passes no
    other comparison.

    The calls that shape a query return 0, or a negative QEL_ERR_* that the
    query keeps: a table or field that does not exist is QEL_ERR_NOT_FOUND,
    an unknown operator or a call after the first qelNext QEL_ERR_BAD_ARGS.
    A query that failed gives no rows. qelNext gives the next row, or null
    at the end and on failure: qelQueryError then tells which (0 at the
    end). The record belongs to the query and stays valid until the next
    qelNext or qelEndQuery: read it with qelGetField, never free it (read a
    row with qelReadRec to change it). qelCountQuery counts the rows the
    query would give (negative on failure). qelEndQuery ends the query and
    frees it: every query must end, whether or not it was read to the end.
    qelQuery gives null only for a null or closed database; every call
    takes a null query (and does nothing, or fails with QEL_ERR_BAD_ARGS).
 */
typedef struct QelQuery QelQuery;
QelQuery *qelQuery(QelDatabase *db, const char *table);
int qelWhere(QelQuery *q, const char *field, const char *op, const char *value);
int qelOrderBy(QelQuery *q, const char *field, int descending);
int qelLimit(QelQuery *q, int limit, int offset);
QelRecord *qelNext(QelQuery *q);
int qelQueryError(const QelQuery *q);
int qelCountQuery(QelQuery *q);
void qelEndQuery(QelQuery *q);

/*
    Records as JSON: an object with one member per field, in column order,
    typed by the column: int and float values as numbers, bool as true or
    false, null as null, everything else (and a number column's text that
    is no JSON number) as a string. quorWriteJsonRecord writes one record
    as the response (as quorWriteJson does); quorAddJsonRecord appends one
    to an array made with quorNewJson, so a list of records is

        QuorJson *list = quorNewJson(rq, QUOR_JSON_ARRAY);
        ... for each record: quorAddJsonRecord(rq, list, rec);
        quorWriteJson(rq, list);
 */
void quorWriteJsonRecord(QuorRequest *rq, const QelRecord *rec);
int quorAddJsonRecord(QuorRequest *rq, QuorJson *array, const QelRecord *rec);

/* ------------------------------------------------------------------------
    Forms for a table's columns
   ------------------------------------------------------------------------ */

/*
    quorWriteInput writes one labelled form field for a column (from
    qelReadColumns), named after it and typed by the column's type: a number
    input for int and float, a checkbox for bool, a date input for date (a
    date and time input when the value holds a time), a text area for text,
    a text input for string and blob. value (null for none) fills it; a
    non-null error is shown beside it, and a number or date field that holds
    a refused text becomes a text input, so that the text stays as typed.
    Everything written is HTML-escaped. The field sits in
    <p class="field">, the error in <span class="error">.

    quorGetFormValue gives what a form sent for the column: for bool "1" when
    the box was ticked and "0" when not; for other types the parameter with
    each CR LF turned into LF (browsers send line ends of text areas as CR
    LF), or null when absent. Valid until the request ends.
 */
void quorWriteInput(QuorRequest *rq, const QelColumnInfo *column, const char *value,
                    const char *error);
const char *quorGetFormValue(QuorRequest *rq, const QelColumnInfo *column);

#ifdef __cplusplus
}
#endif

#endif /* QUOR_H */
