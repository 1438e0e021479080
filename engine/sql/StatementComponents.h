// The components a statement makes for the tables it names: a database
// component for a table of another database file, made for the statement
// and freed with it, named by a fresh unique name.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kst {

class TKSTDatabase;
class TKSTQueryContext;

// How many names AssignUniqueName draws before it gives up.
inline constexpr int kUniqueNameTries = 8;

// Gives `set_name` the name MakeUniqueName(prefix). A name that another
// component of the session already holds (the duplicate-name error) is
// drawn again, at most kUniqueNameTries times, after which that error
// passes on; any other failure passes on at once. Answers the name taken.
std::string AssignUniqueName(std::string_view prefix, const std::function<void(const std::string&)>& set_name);

// A database component without owner for the database file `file_name`, on
// the query's session, silent, with the password given, named "TEMP_DB"
// followed by a GUID; MultiUser and DisableTempFiles come from the query's
// own database component when the session holds one (the table
// definitions name theirs "ExternalDb..."). Not opened here.
std::unique_ptr<TKSTDatabase> MakeStatementDatabase(const TKSTQueryContext& query, const std::string& file_name,
                                                    const std::string& password,
                                                    std::string_view name_prefix = "TEMP_DB");

}  // namespace kst
