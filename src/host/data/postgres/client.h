#pragma once

// The functions of libpq that the sessions call. libpq brings TLS, Kerberos and LDAP with it, and loading them all
// would slow the start of every run, so it is linked only with a small library of its own (client/), which the first
// call of `Pq()` loads: runs that reach no server never load it.

#include <libpq-fe.h>

#include "platform/library_table.h"

namespace kessaline {

/// Each member is the libpq function of its name after "PQ". The defaults are taken only where the table is made, in
/// the library that links libpq.
struct PostgresClient {
    decltype(&PQclear) clear = PQclear;
    decltype(&PQcmdStatus) cmdStatus = PQcmdStatus;
    decltype(&PQcmdTuples) cmdTuples = PQcmdTuples;
    decltype(&PQconnectdbParams) connectdbParams = PQconnectdbParams;
    decltype(&PQdescribePrepared) describePrepared = PQdescribePrepared;
    decltype(&PQencryptPasswordConn) encryptPasswordConn = PQencryptPasswordConn;
    decltype(&PQenterPipelineMode) enterPipelineMode = PQenterPipelineMode;
    decltype(&PQerrorMessage) errorMessage = PQerrorMessage;
    decltype(&PQexec) exec = PQexec;
    decltype(&PQexecParams) execParams = PQexecParams;
    decltype(&PQexitPipelineMode) exitPipelineMode = PQexitPipelineMode;
    decltype(&PQfinish) finish = PQfinish;
    decltype(&PQflush) flush = PQflush;
    decltype(&PQfmod) fmod = PQfmod;
    decltype(&PQfname) fname = PQfname;
    decltype(&PQfreemem) freemem = PQfreemem;
    decltype(&PQftable) ftable = PQftable;
    decltype(&PQftablecol) ftablecol = PQftablecol;
    decltype(&PQftype) ftype = PQftype;
    decltype(&PQgetResult) getResult = PQgetResult;
    decltype(&PQgetisnull) getisnull = PQgetisnull;
    decltype(&PQgetlength) getlength = PQgetlength;
    decltype(&PQgetvalue) getvalue = PQgetvalue;
    decltype(&PQhost) host = PQhost;
    decltype(&PQnfields) nfields = PQnfields;
    decltype(&PQntuples) ntuples = PQntuples;
    decltype(&PQport) port = PQport;
    decltype(&PQpipelineSync) pipelineSync = PQpipelineSync;
    decltype(&PQprepare) prepare = PQprepare;
    decltype(&PQputCopyData) putCopyData = PQputCopyData;
    decltype(&PQputCopyEnd) putCopyEnd = PQputCopyEnd;
    decltype(&PQresultErrorField) resultErrorField = PQresultErrorField;
    decltype(&PQresultMemorySize) resultMemorySize = PQresultMemorySize;
    decltype(&PQresultStatus) resultStatus = PQresultStatus;
    decltype(&PQsendQueryParams) sendQueryParams = PQsendQueryParams;
    decltype(&PQsendQueryPrepared) sendQueryPrepared = PQsendQueryPrepared;
    decltype(&PQsetNoticeProcessor) setNoticeProcessor = PQsetNoticeProcessor;
    decltype(&PQstatus) status = PQstatus;
    decltype(&PQtransactionStatus) transactionStatus = PQtransactionStatus;
    decltype(&PQuser) user = PQuser;
};

}  // namespace kessaline

/// `Pq()` loads libpq on the first call; throws, naming what is missing, where it is not installed.
KESSALINE_LIBRARY_TABLE(PostgresClient, Pq, "libkessaline_postgres_client.so", "PostgreSQL databases")
