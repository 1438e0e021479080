// Test-only helpers for the SQL parsers: a query context, a parse-only
// subquery node (the real one runs the query; these tests only parse), and
// a one-line text form of parsed statements, so that a table of cases can
// state the shape each statement must parse into:
//   query expressions  {SELECT ...} leaves, (UNION ALL CORR(a,b) L R) nodes,
//                      then " ORDER BY t.f DESC" and " INTO db.t" of the whole
//   blocks             SELECT DISTINCT TOP 5,2 items FROM refs WHERE (tree)
//                      GROUP BY f HAVING (tree) ORDER BY f
//   select items       f, q.f, q.*, (tree), a dup item as "f=dup", " AS x"
//   FROM items         [MEMORY ]db.t alias PASSWORD p; joins as
//                      (L INNER|LEFT|RIGHT|FULL|CROSS [NATURAL] R ON (tree)
//                      USING(a,b)); derived tables as ({...}) alias
#pragma once

#include <memory>
#include <string>
#include <typeinfo>

#include "engine/expr/ExprGrammar.h"
#include "engine/expr/ExprNodeConst.h"
#include "engine/expr/Expression.h"
#include "engine/expr/QueryContext.h"
#include "engine/sql/DDLStatements.h"
#include "engine/sql/LocalSQLProcessor.h"
#include "engine/sql/SQLDataChange.h"
#include "engine/sql/SQLSelect.h"
#include "engine/sql/SQLSubquery.h"
#include "tests/support/ExprTreePrinter.h"

namespace kst::test {

class TestQuery : public TKSTQueryContext {
 public:
  std::string DatabaseName() const override { return database; }
  std::string SessionName() const override { return session; }
  bool InMemory() const override { return in_memory; }
  std::string database = "DB";
  std::string session;  // the default session
  bool in_memory = false;
};

// A subquery statement that only parses its query expression (and frees
// it): these tests parse, they run no query. Its node prints as (SUBQUERY).
class ParseOnlySubquery : public TKSTSubqueryStatement {
 public:
  static std::unique_ptr<TKSTSubqueryStatement> Make(TKSTLexer& lexer, TKSTQueryContext* query) {
    TKSTSQLCommand::Create<TKSTSQLUnion>(&lexer, query);
    return std::make_unique<ParseOnlySubquery>();
  }
  bool BuildOperatorTree(TKSTRelationalOperator*) override { return true; }
  void BuildColumnTree(TKSTRelationalOperator*, TKSTCursor*) override {}
  uint8_t FirstColumnDataType() override { return fkNone; }
  int32_t FirstColumnSize() override { return 0; }
  void Execute(TKSTQueryContext*, TKSTRelationalOperator*, TKSTCursor*) override {}
  int32_t FieldCount() override { return 0; }
  int64_t RecordCount() override { return 0; }
  void GetFirstRowValue(int32_t, TKSTVariant&) override {}
  bool Locate(const TKSTVariant&) override { return false; }
  bool LocateByCompare(uint8_t, const TKSTVariant&) override { return false; }
};

inline void InstallParseOnlySubqueries() { InstallSubqueryStatementFactory(&ParseOnlySubquery::Make); }
// Gives subqueries back to the SQL layer's own statement, which the engine
// installs once: a fixture that parsed only must not leave later tests in
// the same program without running subqueries.
inline void RestoreSubqueries() { InstallSubqueryStatementFactory(&CreateSubqueryStatement); }

inline std::string Tree(const std::unique_ptr<TKSTExpression>& e) {
  return e && e->Root ? PrintTree(e->Root.get()) : std::string("<none>");
}

inline std::string Join(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "" : ",") + n;
  return s;
}

inline std::string ShapeOf(const TKSTSQLUnion& u);

inline std::string ShapeOf(const TKSTTableReference& r) {
  static const char* const kJoins[] = {"CROSS", "INNER", "LEFT", "RIGHT", "FULL"};
  std::string s;
  if (r.RefKind == TKSTTableReference::rkJoin) {
    s = "(" + ShapeOf(*r.Left) + " " + kJoins[r.JoinType] + (r.Natural ? " NATURAL " : " ") + ShapeOf(*r.Right);
    if (r.OnCondition) s += " ON " + Tree(r.OnCondition);
    if (!r.UsingList.empty()) s += " USING(" + Join(r.UsingList) + ")";
    s += ")";
  } else if (r.RefKind == TKSTTableReference::rkDerived) {
    s = "(" + ShapeOf(*r.Subquery) + ")";
  } else {
    if (r.InMemory) s += "MEMORY ";
    if (!r.DatabaseName.empty()) s += r.DatabaseName + ".";
    s += r.TableName;
  }
  if (!r.Alias.empty()) s += " " + r.Alias;
  if (!r.Password.empty()) s += " PASSWORD " + r.Password;
  return s;
}

inline std::string SortShape(const std::vector<TKSTSortSpecification>& specs) {
  std::string s;
  for (const TKSTSortSpecification& spec : specs) {
    s += (s.empty() ? " ORDER BY " : ",") + (spec.TableName.empty() ? "" : spec.TableName + ".") + spec.FieldName;
    if (spec.Descending) s += " DESC";
  }
  return s;
}

inline std::string ShapeOf(const TKSTSQLSelect& b) {
  std::string s = "SELECT";
  if (b.Distinct) s += " DISTINCT";
  if (b.TopCount >= 0) s += " TOP " + std::to_string(b.TopCount);
  if (b.TopStart >= 0) s += "," + std::to_string(b.TopStart);
  s += " ";
  if (b.SelectAll) s += "*";
  for (size_t i = 0; i < b.SelectItems.size(); ++i) {
    const TKSTSelectListItem& item = b.SelectItems[i];
    if (i > 0) s += ", ";
    if (item.DuplicateName) {
      s += (item.Qualifier.empty() ? "" : item.Qualifier + ".") + item.FieldName + "=dup";
    } else if (item.IsExpression) {
      s += Tree(item.Expression);
    } else {
      s += (item.Qualifier.empty() ? "" : item.Qualifier + ".") + item.FieldName;
    }
    if (!item.Alias.empty()) s += " AS " + item.Alias;
  }
  if (!b.IntoTableName.empty()) {
    s += " INTO ";
    if (b.InMemoryTarget) s += "MEMORY ";
    if (b.IntoImmediate) s += "IMMEDIATE ";
    s += (b.IntoDatabaseName.empty() ? "" : b.IntoDatabaseName + ".") + b.IntoTableName;
  }
  s += " FROM ";
  for (size_t i = 0; i < b.TableReferences.size(); ++i) s += (i ? ", " : "") + ShapeOf(*b.TableReferences[i]);
  if (b.Where) s += " WHERE " + Tree(b.Where);
  if (!b.GroupFields.empty()) {
    s += " GROUP BY ";
    for (size_t i = 0; i < b.GroupFields.size(); ++i)
      s += (i ? "," : "") + (b.GroupFields[i].Qualifier.empty() ? "" : b.GroupFields[i].Qualifier + ".") +
           b.GroupFields[i].FieldName;
  }
  if (b.Having) s += " HAVING " + Tree(b.Having);
  return s + SortShape(b.SortSpecifications);
}

inline std::string ShapeOf(const TKSTQueryExprNode& n) {
  static const char* const kOps[] = {"", "UNION", "EXCEPT", "INTERSECT"};
  if (n.IsLeaf()) return "{" + ShapeOf(*n.Select) + "}";
  std::string s = std::string("(") + kOps[n.Op];
  if (n.All) s += " ALL";
  if (n.Corresponding) s += " CORR";
  if (n.CorrespondingList) s += "(" + Join(*n.CorrespondingList) + ")";
  return s + " " + ShapeOf(*n.Left) + " " + ShapeOf(*n.Right) + ")";
}

inline std::string ShapeOf(const TKSTSQLUnion& u) {
  std::string s = ShapeOf(*u.Root) + SortShape(u.SortSpecifications);
  if (!u.IntoTableName.empty() && !u.Root->IsLeaf()) s += " INTO " + u.IntoTableName;
  return s;
}

// Parses the single statement of `sql` through the processor's dispatch;
// the processor keeps the statement.
struct Parsed {
  TestQuery query;
  std::unique_ptr<TKSTLocalSQLProcessor> processor;
  TKSTSQLCommand* statement = nullptr;

  template <class T>
  T& As() const {
    T* typed = dynamic_cast<T*>(statement);
    if (typed == nullptr) throw std::bad_cast();
    return *typed;
  }
};

inline std::unique_ptr<Parsed> Parse(const std::string& sql, TKSTSQLParams* params = nullptr) {
  auto p = std::make_unique<Parsed>();
  p->processor = std::make_unique<TKSTLocalSQLProcessor>(&p->query);
  p->processor->SetSQLText(sql);
  if (params != nullptr) {
    for (int32_t i = 0; i < params->Count(); ++i) {
      TKSTSQLParam* to = p->processor->Params().AddParam();
      to->ParamName = params->Items(i)->ParamName;
      to->Assign(*params->Items(i), true);
    }
  }
  p->processor->StartStatements();
  p->processor->PrepareNextStatement();
  p->statement = p->processor->Statement();
  return p;
}

}  // namespace kst::test
